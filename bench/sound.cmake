# The Ogg Vorbis benchmarks encode their input and compare with vorbisfile's own decode.
target_link_libraries(bench_sound PRIVATE PkgConfig::VORBIS PkgConfig::OGG)
