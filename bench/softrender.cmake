# pixman is the reference the blits are measured against (benchmark only).
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
target_link_libraries(bench_softrender PRIVATE PkgConfig::PIXMAN)
