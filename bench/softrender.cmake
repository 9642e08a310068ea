# pixman is the reference the alpha blit is measured against (benchmark only).
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
target_link_libraries(bench_softrender PRIVATE PkgConfig::PIXMAN)
