// A plain RGB picture with the few filled shapes the generator draws with. Shapes have
// hard edges: the key colour must stay exact around every sprite.
#pragma once

#include <cstdint>
#include <vector>

namespace assetgen {

struct Color {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    bool operator==(const Color&) const = default;
};

// The transparent colour of the overlays and sprite sheets.
inline constexpr Color KeyColor{58, 5, 5};

struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // rows top-down, 3 bytes per pixel (red, green, blue)
    // Shapes land only inside the clip box (left, top inclusive; right, bottom exclusive).
    int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;

    Canvas(int width, int height, Color fill);

    Color At(int x, int y) const;
    void Put(int x, int y, Color color);  // clipped
    void SetClip(int left, int top, int right, int bottom);
    void ResetClip() { SetClip(0, 0, width, height); }
};

void FillRect(Canvas& canvas, int left, int top, int right, int bottom, Color color);
void FillEllipse(Canvas& canvas, float centerX, float centerY, float radiusX, float radiusY, Color color);
// A thick line with round ends: every pixel within radius of the segment.
void FillCapsule(Canvas& canvas, float x0, float y0, float x1, float y1, float radius, Color color);
// Blocks of scale × scale pixels for each set cell of a pattern of '#' rows.
void DrawPattern(Canvas& canvas, int left, int top, int scale, const char* const* rows, int rowCount,
                 Color color);

}  // namespace assetgen
