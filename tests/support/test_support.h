// Helpers shared by the test suites.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
struct GlyphFont;
}

namespace test_support {

// Makes a fresh directory under the system's temporary folder and makes it the
// current directory, so that tests which start the engine (and write Log.txt
// there) never meet each other's files. It is also the folder of the running-copy
// locks (XDG_RUNTIME_DIR), so that engines started by tests running in parallel,
// or a game running on the same machine, never see each other as a second copy;
// child processes inherit it. Restores the old directory and setting and removes
// the new directory when it goes out of scope.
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
    bool hadRuntimeFolder_ = false;
    std::string previousRuntimeFolder_;
};

// Each text must come after the one before it in the log (or any text); fails the test
// naming the first that does not.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts);

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// The face the stored glyph metrics, text images and game pictures were drawn in, and the
// file fonts-ipafont-gothic installs it as: another face, or another file of it, draws other
// pixels.
inline constexpr const char* kProjectFaceFamily = "IPAGothic";
inline constexpr const char* kProjectFaceFile = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

// Whether the font was read from the project's face and file (through whatever links lead
// there); a failure names the face and file it was read from instead.
::testing::AssertionResult IsInTheProjectsFace(const platform::GlyphFont* font);

// The same for the engine's default font, the one the game's text is drawn in.
::testing::AssertionResult DefaultFontIsInTheProjectsFace();

// The 640x480 back screen as 0x00RRGGBB values, top row first, after the pending batch is
// drawn; on either renderer, at either depth.
std::vector<uint32_t> ReadBackScreen();

}  // namespace test_support
