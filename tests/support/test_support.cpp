/*
 * Gives tests a scratch folder, checks on log order and font face, and the back screen's pixels.
 * The scratch folder changes the current directory and XDG_RUNTIME_DIR, which the whole process
 * shares, so nested objects must end in reverse order of their making. The font checks return a
 * result for the caller to assert on, while the log and screen helpers record their failures
 * themselves.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/font/font.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/image/image.h"
#include "platform/gdi/glyphs.h"

namespace test_support {

ScopedTempDirectory::ScopedTempDirectory() {
    previous_ = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-test-XXXXXX").string();
    // mkdtemp replaces the X's in the pattern itself, so the pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::filesystem::current_path(path_);
    // The flag tells a variable that was unset from one set to an empty string, so the destructor
    // can unset it again.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        hadRuntimeFolder_ = true;
        previousRuntimeFolder_ = runtime;
    }
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

ScopedTempDirectory::~ScopedTempDirectory() {
    std::error_code ignored;
    // Leaves the folder before it is removed; the error_code forms keep the destructor from
    // throwing.
    std::filesystem::current_path(previous_, ignored);
    if (hadRuntimeFolder_)
        setenv("XDG_RUNTIME_DIR", previousRuntimeFolder_.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(path_, ignored);
}

void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t position = 0;
    for (const std::string& text : texts) {
        size_t found = log.find(text, position);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text;
        // The search goes on behind the match, so texts cannot overlap: in "abcab", "bc" matches
        // at 1 and "ab" is then sought from 3.
        position = found + text.size();
    }
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

::testing::AssertionResult IsInTheProjectsFace(const platform::GlyphFont* font) {
    if (font == nullptr) return ::testing::AssertionFailure() << "no font";
    const std::string family = platform::GetGlyphFontFamily(font);
    const std::string file = platform::GetGlyphFontFile(font);
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    if (family == kProjectFaceFamily && !error && real == kProjectFaceFile)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "drawn in " << family << " from " << file << (error ? "" : " (" + real.string() + ")")
           << ", not in " << kProjectFaceFamily << " from " << kProjectFaceFile;
}

::testing::AssertionResult DefaultFontIsInTheProjectsFace() {
    const FontRecord* font = GetFontRecord(GetDefaultFont());
    if (font == nullptr) return ::testing::AssertionFailure() << "no default font";
    return IsInTheProjectsFace(font->fontObject);
}

std::vector<uint32_t> ReadBackScreen() {
    // Draws still waiting in the batch must reach the screen before its pixels are locked.
    FlushVertexBatch();
    EndDeviceScene();
    ImageBuffer pixels{};
    const IntRect whole{0, 0, 640, 480};
    std::vector<uint32_t> out(640 * 480);
    EXPECT_EQ(LockScreenPixels(&whole, &pixels, BackScreen, 1), 0);
    if (pixels.pixels == nullptr) return out;
    for (int y = 0; y < 480; ++y) {
        // The mask drops the alpha byte: 0xFF102030 becomes 0x102030.
        for (int x = 0; x < 640; ++x) out[y * 640 + x] = GetPixelArgb(&pixels, x, y) & 0xFFFFFF;
    }
    UnlockScreenPixels();
    return out;
}

}  // namespace test_support
