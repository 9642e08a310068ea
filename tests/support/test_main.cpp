// The main of every test binary whose folder brings none of its own.
#include <gtest/gtest.h>

#include "tests/support/engine_reset.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    test_support::InstallEngineReset();
    return RUN_ALL_TESTS();
}
