# The device benchmark draws SDL2's own renderer as the reference.
target_link_libraries(bench_${name} PRIVATE PkgConfig::SDL2)
