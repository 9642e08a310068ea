# The game benchmark drives the game's own frames, with its resources linked in, beside bare
# SDL2 programs: a surface shown in a window of its own (in this process), and, for the
# start-up, two programs it starts: the game to its first frame and a bare SDL2 + OpenGL one.
# The game's frames are worked out from its pictures as libpng decodes them and its labels as
# FreeType renders the font fontconfig finds (bench/game_frame.h).
set(game_frame_libraries PkgConfig::PNG PkgConfig::FREETYPE PkgConfig::FONTCONFIG)
target_link_libraries(bench_${name} PRIVATE corvane_logic game_resources bench_shown_window PkgConfig::SDL2
  ${game_frame_libraries})
add_executable(bench_first_frame_game first_frame_game.cpp)
target_link_libraries(bench_first_frame_game PRIVATE corvane_logic game_resources bench_shown_window
  ${game_frame_libraries})
add_executable(bench_first_frame_bare first_frame_bare.cpp)
target_link_libraries(bench_first_frame_bare PRIVATE bench_shown_window PkgConfig::SDL2)
add_dependencies(bench_${name} bench_first_frame_game bench_first_frame_bare)
