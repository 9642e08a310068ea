// Helpers shared by the test suites.
#pragma once

#include <string>

namespace test_support {

// Makes a fresh directory under the system's temporary folder and makes it the
// current directory, so that tests which start the engine (and write Log.txt
// there) never meet each other's files. Restores the old directory and removes
// the new one when it goes out of scope.
class ScopedTempDirectory {
  public:
    ScopedTempDirectory();
    ~ScopedTempDirectory();
    ScopedTempDirectory(const ScopedTempDirectory&) = delete;
    ScopedTempDirectory& operator=(const ScopedTempDirectory&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

}  // namespace test_support
