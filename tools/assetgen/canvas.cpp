/*
 * Rasterises filled shapes into a tightly packed RGB buffer. The shape functions work out which
 * pixels they cover and hand them to Put, which drops those outside the clip box. SetClip holds
 * that box within the picture, so shapes may hang over the edges. Ellipses and capsules measure
 * from pixel centres, hence the 0.5 offsets.
 */
#include "tools/assetgen/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace assetgen {

Canvas::Canvas(int width, int height, Color fill)
    : width(width), height(height), pixels(static_cast<size_t>(width) * height * 3) {
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = fill.red;
        pixels[i + 1] = fill.green;
        pixels[i + 2] = fill.blue;
    }
    // The clip fields start at zero, an empty box in which Put would drop everything.
    ResetClip();
}

// Unlike Put, this has no range check: x must be in 0 to width - 1 and y in 0 to height - 1.
Color Canvas::At(int x, int y) const {
    const uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    return {pixel[0], pixel[1], pixel[2]};
}

void Canvas::Put(int x, int y, Color color) {
    if (x < clipLeft || x >= clipRight || y < clipTop || y >= clipBottom) return;
    uint8_t* pixel = &pixels[(static_cast<size_t>(y) * width + x) * 3];
    pixel[0] = color.red;
    pixel[1] = color.green;
    pixel[2] = color.blue;
}

// Clamping to the picture lets Put index pixels without a second bounds test. A box wholly outside
// ends up with its low edge at or past its high edge and accepts nothing.
void Canvas::SetClip(int left, int top, int right, int bottom) {
    clipLeft = std::max(left, 0);
    clipTop = std::max(top, 0);
    clipRight = std::min(right, width);
    clipBottom = std::min(bottom, height);
}

void FillRect(Canvas& canvas, int left, int top, int right, int bottom, Color color) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) canvas.Put(x, y, color);
}

void FillEllipse(Canvas& canvas, float centerX, float centerY, float radiusX, float radiusY, Color color) {
    if (radiusX <= 0 || radiusY <= 0) return;
    const int top = static_cast<int>(std::floor(centerY - radiusY));
    const int bottom = static_cast<int>(std::ceil(centerY + radiusY));
    for (int y = top; y <= bottom; ++y) {
        const float dy = (y + 0.5f - centerY) / radiusY;
        // Rounding outward can add rows that miss the ellipse; skipping them also keeps the square
        // root's argument from going negative.
        if (dy * dy > 1) continue;
        const float halfWidth = radiusX * std::sqrt(1 - dy * dy);
        // With centre 10, 10 and radii 3, row 10 has dy 0.167 and half width 2.96, so left is 7,
        // right is 13 and pixels 7 to 12 are filled.
        const int left = static_cast<int>(std::lround(centerX - halfWidth));
        const int right = static_cast<int>(std::lround(centerX + halfWidth));
        for (int x = left; x < right; ++x) canvas.Put(x, y, color);
    }
}

void FillCapsule(Canvas& canvas, float x0, float y0, float x1, float y1, float radius, Color color) {
    const int left = static_cast<int>(std::floor(std::min(x0, x1) - radius));
    const int right = static_cast<int>(std::ceil(std::max(x0, x1) + radius));
    const int top = static_cast<int>(std::floor(std::min(y0, y1) - radius));
    const int bottom = static_cast<int>(std::ceil(std::max(y0, y1) + radius));
    const float dx = x1 - x0, dy = y1 - y0;
    const float lengthSquared = dx * dx + dy * dy;
    for (int y = std::max(top, canvas.clipTop); y <= std::min(bottom, canvas.clipBottom - 1); ++y) {
        for (int x = std::max(left, canvas.clipLeft); x <= std::min(right, canvas.clipRight - 1); ++x) {
            const float px = x + 0.5f - x0, py = y + 0.5f - y0;
            // Where the pixel projects onto the segment, 0 at the first end and 1 at the second.
            // The clamp makes the round ends; a segment of zero length uses 0 and becomes a disc.
            float along = lengthSquared > 0 ? (px * dx + py * dy) / lengthSquared : 0;
            along = std::clamp(along, 0.0f, 1.0f);
            const float ex = px - along * dx, ey = py - along * dy;
            if (ex * ex + ey * ey <= radius * radius) canvas.Put(x, y, color);
        }
    }
}

void DrawPattern(Canvas& canvas, int left, int top, int scale, const char* const* rows, int rowCount,
                 Color color) {
    for (int row = 0; row < rowCount; ++row) {
        const int length = static_cast<int>(std::strlen(rows[row]));
        for (int column = 0; column < length; ++column) {
            if (rows[row][column] != '#') continue;
            const int x = left + column * scale, y = top + row * scale;
            FillRect(canvas, x, y, x + scale, y + scale, color);
        }
    }
}

}  // namespace assetgen
