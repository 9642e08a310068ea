// The sanitizer build's leak check: the suppressions compiled into every program hide leaks
// inside the listed system libraries without any environment, those of libraries the program
// loaded at run time and unloaded again too, and a leak of ours still fails the program.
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

// Runs the program that loads the session bus's library, leaves a block inside it and unloads
// it (tests/build/unloading), with the argument ("ours": it drops a block of its own too).
ChildEnd RunUnloadingProgram(const std::string& folder, const char* argument) {
    const std::string errorPath = folder + "/program_errors.txt";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen(errorPath.c_str(), "w", stderr) == nullptr) _exit(99);
        execl(TAVREL_UNLOADING_PROGRAM, TAVREL_UNLOADING_PROGRAM, argument, static_cast<char*>(nullptr));
        _exit(98);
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

// A library unmapped before the check left its frames in no module the suppressions could
// name: SDL loads and unloads the session bus's library, the input methods' and the GL driver.
TEST(LeakCheck, LeaksInsideALibraryUnloadedBeforeExitAreSuppressedAndOursStillReported) {
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "leaks are checked in the sanitizer build";
#endif
    test_support::ScopedTempDirectory directory;
    const struct {
        const char* name;
        const char* argument;
        bool passes;
    } cases[] = {
        {"inside the session bus's library alone", "", true},
        {"ours beside it", "ours", false},
    };
    for (const auto& test : cases) {
        const ChildEnd end = RunUnloadingProgram(directory.path(), test.argument);
        EXPECT_EQ(end.exitedWithZero, test.passes) << test.name << "\n" << end.errorOutput;
        EXPECT_EQ(end.errorOutput.find("LeakSanitizer") != std::string::npos, !test.passes)
            << test.name << "\n"
            << end.errorOutput;
        // the blocks left inside the bus's library were found, and passed over by its name
        EXPECT_NE(end.errorOutput.find("Suppressions used:"), std::string::npos) << test.name << "\n" << end.errorOutput;
        EXPECT_NE(end.errorOutput.find("libdbus"), std::string::npos) << test.name << "\n" << end.errorOutput;
        if (!test.passes) {
            // the report counts our block alone
            EXPECT_NE(end.errorOutput.find("SUMMARY: AddressSanitizer: 4096 byte(s) leaked in 1 allocation(s)."),
                      std::string::npos)
                << test.name << "\n"
                << end.errorOutput;
        }
    }
}

}  // namespace
