/*
 * Runs the test program again as a child through the shell, and hands back its exit status and
 * what it wrote to its error output.
 */
#include "tests/window/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/test_support.h"

namespace child_process {

namespace {

std::string TestProgram() {
    char path[4096] = {};
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

Result Run(const std::string& arguments, const std::string& environment) {
    char errorsPath[] = "/tmp/tavrel-child-XXXXXX";
    int errorsFile = mkstemp(errorsPath);
    if (errorsFile < 0) return {};
    // Only the unique name is needed here: the shell opens the file again by it.
    close(errorsFile);
    std::string command = "env " + environment + " " + TestProgram() + " " + arguments + " >/dev/null 2>" +
                          std::string(errorsPath);
    int status = std::system(command.c_str());
    Result result;
    // Without a normal exit there is no exit code to take, so -1 stands for it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.errors = test_support::ReadFileBytes(errorsPath);
    unlink(errorsPath);
    return result;
}

int Fail(const char* what) {
    std::fprintf(stderr, "child check failed: %s\n", what);
    return 1;
}

}  // namespace child_process
