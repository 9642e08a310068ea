// test_platform's main: runs the tests, or, started by a test as a second process, answers
// one question through its exit status.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/os/os.h"
#include "tests/support/engine_reset.h"

int main(int argc, char** argv) {
    // --instance-lock-held CLASS: exit status 1 when a process holds the class's lock, else 0
    if (argc == 3 && std::strcmp(argv[1], "--instance-lock-held") == 0) {
        return platform::IsInstanceLockHeld(argv[2]) ? 1 : 0;
    }
    testing::InitGoogleTest(&argc, argv);
    test_support::InstallEngineReset();
    return RUN_ALL_TESTS();
}
