# The image benchmark builds its PNG with the test fixtures and decodes it with libpng
# itself as the reference; it loads the game's own sheet from the game's resources on a
# device started by the draw tests' set-up. zlib compresses the PNG files whose last row each
# round rewrites.
target_sources(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/image/image_fixtures.cpp
  ${CMAKE_SOURCE_DIR}/tests/draw/device_setup.cpp)
target_link_libraries(bench_${name} PRIVATE PkgConfig::PNG PkgConfig::JPEG PkgConfig::ZLIB game_resources)
