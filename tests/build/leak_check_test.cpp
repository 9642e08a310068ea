// The sanitizer build's leak check: the suppressions compiled into every program hide leaks
// inside the listed system libraries without any environment, and a leak of ours still
// fails the program.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

void* volatile lastBlock = nullptr;  // each block is dropped from here, the only pointer to it

void LeakBlocksOfOurs() {
    for (int i = 0; i < 4; ++i) {
        lastBlock = std::malloc(4096);
        lastBlock = nullptr;
    }
}

void LeakBlocksInsideFontconfig() {
    for (int i = 0; i < 4; ++i) {
        lastBlock = FcPatternCreate();
        lastBlock = nullptr;
    }
}

struct ChildEnd {
    bool exitedWithZero;
    std::string errorOutput;
};

// Runs the leaks in a child process that then ends normally, as a program does; the leak
// check runs at that exit.
ChildEnd RunLeakingChild(const std::string& folder, void (*const* leaks)(), int count) {
    const std::string errorPath = folder + "/child_errors.txt";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen(errorPath.c_str(), "w", stderr) == nullptr) _exit(99);
        for (int i = 0; i < count; ++i) leaks[i]();
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, test_support::ReadFileBytes(errorPath)};
}

TEST(LeakCheck, SystemLibraryLeaksAreSuppressedAndOursAreReported) {
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "leaks are checked in the sanitizer build";
#endif
    test_support::ScopedTempDirectory directory;
    using Leak = void (*)();
    const struct {
        const char* name;
        std::vector<Leak> leaks;
        bool passes;
    } cases[] = {
        {"none", {}, true},
        {"inside fontconfig", {LeakBlocksInsideFontconfig}, true},
        {"ours", {LeakBlocksOfOurs}, false},
        {"ours beside fontconfig's", {LeakBlocksInsideFontconfig, LeakBlocksOfOurs}, false},
    };
    for (const auto& test : cases) {
        const ChildEnd end =
            RunLeakingChild(directory.path(), test.leaks.data(), static_cast<int>(test.leaks.size()));
        EXPECT_EQ(end.exitedWithZero, test.passes) << test.name << "\n" << end.errorOutput;
        EXPECT_EQ(end.errorOutput.find("LeakSanitizer") != std::string::npos, !test.passes)
            << test.name << "\n"
            << end.errorOutput;
    }
}

}  // namespace
