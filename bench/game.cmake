# The game benchmark drives the game's own frames, with its resources linked in.
target_link_libraries(bench_${name} PRIVATE corvane_logic game_resources)
