// Stored pictures of drawn text: a rectangle of a software image or of the read-back screen
// as 0xRRGGBB values, compared with a PNG under tests/data/font. Setting the environment
// variable TAVREL_WRITE_FONT_IMAGES=1 writes the pictures instead (look at them before
// committing them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MEMIMG;

struct TextImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, top row first
};

// A rectangle of a 16-bit (R5G6B5, channels widened by repeating their top bits) or 32-bit image.
TextImage CaptureMemImage(const MEMIMG& image, int left, int top, int width, int height);
// A rectangle of a 640-pixel-wide screen read back as 0xRRGGBB values.
TextImage CaptureScreen(const std::vector<uint32_t>& screen, int left, int top, int width, int height);

bool WriteTextImagePng(const std::string& path, const TextImage& image);
bool ReadTextImagePng(const std::string& path, TextImage* image);

// Compares with tests/data/font/<name>.png (or writes it, see above).
void ExpectStoredTextImage(const std::string& name, const TextImage& actual);
