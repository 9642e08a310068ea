# The device benchmark draws SDL2's own renderer as the reference, and plain GL for the
# present's options.
target_link_libraries(bench_${name} PRIVATE bench_shown_window PkgConfig::SDL2 PkgConfig::EPOXY)
