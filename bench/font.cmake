# The font benchmark starts its device with the draw tests' set-up.
target_sources(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/draw/device_setup.cpp)
# The labels and texts are the game's Shift-JIS, as the engine takes them.
tavrel_shift_jis_literals(bench_${name})
# Its wanted glyphs come from FreeType itself, from the font file fontconfig finds.
target_link_libraries(bench_${name} PRIVATE PkgConfig::FREETYPE PkgConfig::FONTCONFIG)
