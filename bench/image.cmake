# The image benchmark builds its PNG with the test fixtures and decodes it with libpng
# itself as the reference.
target_sources(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/image/image_fixtures.cpp)
target_link_libraries(bench_${name} PRIVATE PkgConfig::PNG PkgConfig::JPEG)
