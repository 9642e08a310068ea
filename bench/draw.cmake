# The draw benchmark starts its device with the draw tests' set-up and draws SDL2's own
# renderer as the reference.
target_sources(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/draw/device_setup.cpp)
target_link_libraries(bench_${name} PRIVATE PkgConfig::SDL2)
