// The rows a filled ellipse covers and their half-widths, worked out here by a plain walk of
// the ellipse rule, for the benchmarks' wanted pictures (the engine has its own walks).
#pragma once

#include <initializer_list>
#include <vector>

namespace bench {

// The half-width of each row of a filled ellipse with rx >= ry >= 1, by distance from the
// centre row (the rows above and below take the same one): the X of the walk when its K first
// reaches the row. The walk starts at X = rx, K = 0, D1 = 3 - 2 rx, D2 = 3 - 4 rx, A = 0, with
// T = rx * rx / ry, and steps until X is 0. A step: when D1 < 0, A grows by ry, K by one
// (A by -T) once A reaches T, and then D2 grows by 4K and D1 by 4K + 2; otherwise X falls by
// one, and then either (D2 >= 0) D1 falls by 4X and D2 grows by 2 - 4X, or A and K move as
// before and D1 and D2 each grow by 4(K - X) + 2.
inline std::vector<int> FilledEllipseHalfWidths(int rx, int ry) {
    if (rx < ry || ry < 1) return {};
    std::vector<int> halfWidths{rx};
    const int threshold = rx * rx / ry;
    int x = rx, k = 0, d1 = 3 - 2 * rx, d2 = 3 - 4 * rx, accumulated = 0;
    const auto stepRows = [&] {
        accumulated += ry;
        if (accumulated >= threshold) {
            ++k;
            accumulated -= threshold;
        }
    };
    do {
        if (d1 < 0) {
            stepRows();
            d2 += 4 * k;
            d1 += 4 * k + 2;
        } else {
            --x;
            if (d2 >= 0) {
                d1 -= 4 * x;
                d2 += 2 - 4 * x;
            } else {
                stepRows();
                d1 += 4 * (k - x) + 2;
                d2 += 4 * (k - x) + 2;
            }
        }
        if (k == static_cast<int>(halfWidths.size())) halfWidths.push_back(x);
    } while (x > 0);
    return halfWidths;
}

// Calls pixel(x, y) once for each pixel of the filled ellipse around (x, y) with rx >= ry >= 1.
template <typename Pixel>
void ForEachFilledEllipsePixel(int centreX, int centreY, int rx, int ry, Pixel pixel) {
    const std::vector<int> halfWidths = FilledEllipseHalfWidths(rx, ry);
    for (int offset = 0; offset < static_cast<int>(halfWidths.size()); ++offset) {
        for (int y : {centreY - offset, centreY + offset}) {
            for (int x = centreX - halfWidths[offset]; x <= centreX + halfWidths[offset]; ++x) pixel(x, y);
            if (offset == 0) break;
        }
    }
}

}  // namespace bench
