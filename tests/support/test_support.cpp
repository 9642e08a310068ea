#include "tests/support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {

ScopedTempDirectory::ScopedTempDirectory() {
    previous_ = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::filesystem::current_path(path_);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        hadRuntimeFolder_ = true;
        previousRuntimeFolder_ = runtime;
    }
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

ScopedTempDirectory::~ScopedTempDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    if (hadRuntimeFolder_)
        setenv("XDG_RUNTIME_DIR", previousRuntimeFolder_.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
