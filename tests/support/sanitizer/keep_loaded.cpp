// Compiled into every program of a sanitizer build beside the leak suppressions (the top
// CMakeLists.txt): a library the program loads at run time stays mapped until it exits.
//
// The suppressions name system libraries, and the leak checker finds a frame's library by the
// address ranges mapped at the check, at exit. SDL loads the session bus's library, the input
// methods' and the GL driver (which loads others) when it starts a subsystem, and unloads them
// when it ends it; a block such a library kept was then reported as allocated "in
// (<unknown module>)", which no suppression can name, while our own code is never unloaded.
// So dlclose, interposed here (the program's own definition comes before the C library's and
// the sanitizer runtime's), keeps the library: POSIX lets it, and a caller never uses the
// handle after closing it. What the library still holds stays reachable from its data, as
// it would be had the program never unloaded it; a block of ours nothing points to is still
// reported. Reopening such a library gives the same copy, as a second dlopen does anyway.
extern "C" __attribute__((used, visibility("default"))) int dlclose(void*) {
    return 0;
}
