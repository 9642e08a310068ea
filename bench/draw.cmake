# The draw benchmark starts its device with the draw tests' set-up.
target_sources(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/draw/device_setup.cpp)
