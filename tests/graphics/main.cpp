// test_graphics's main: runs the tests, or, started by a test as a second process, plays one
// part and reports through its exit status.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/child_process.h"
#include "tests/support/engine_reset.h"

int main(int argc, char** argv) {
    // --software-fall-back FOLDER: with OpenGL broken, start as the game does and show a frame
    if (argc == 3 && std::strcmp(argv[1], "--software-fall-back") == 0) {
        return child_process::RunSoftwareFallBackChild(argv[2]);
    }
    testing::InitGoogleTest(&argc, argv);
    test_support::InstallEngineReset();
    return RUN_ALL_TESTS();
}
