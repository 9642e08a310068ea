// The integer stepping that walks an ellipse from its widest row outwards: the midpoint
// circle rule (decision 3 - 2r) stretched by a row step of rx^2 / ry. Filled ellipses take
// row spans from it, outlined ones points.
#pragma once

#include <cstdlib>
#include <vector>

namespace ellipse_detail {

// Walks the quadrant of an ellipse with a >= b (a across the walk's w, b along its y),
// calling emit(w, y) for every step that draws. In outline mode every step that lowers w
// draws too, so the points form a connected path.
template <typename Emit>
void WalkQuadrant(int a, int b, bool outline, Emit emit) {
    const int f = a * a / b;
    int d = 3 - 2 * a, g = 3 - 4 * a, y = 0, w = a, k;
    bool draw;
    if (d < 0) {
        k = b;
        draw = false;
        if (b >= f) {
            y = 1;
            draw = true;
            k = b - f;
        }
        g += 4 * y;
        d += 4 * y + 2;
    } else {
        if (g < 0) {
            k = b;
            if (b >= f) {
                y = 1;
                k = b - f;
            }
            d += 4 * (y - (a - 1)) + 2;
            g += 4 * y - 4 * a + 6;
        } else {
            k = 0;
            d += 4 - 4 * a;
            g += 6 - 4 * a;
        }
        draw = true;
        w = a - 1;
    }
    if (w > 0) {
        int p = 4 * w;
        while (true) {
            if (draw) emit(w, y);
            int t = b + k;
            if (d < 0) {
                draw = false;
                if (t >= f) {
                    y += 1;
                    draw = true;
                    t -= f;
                }
                g += 4 * y;
                d += 4 * y + 2;
            } else {
                if (g < 0) {
                    p -= 4;
                    draw = outline;
                    if (t >= f) {
                        y += 1;
                        draw = true;
                        t -= f;
                    }
                    const int z = 2 * y - 2 * w + 2;
                    d += 2 * z + 2;
                    g += 2 * z + 2;
                } else {
                    d += 4 - p;
                    g += 6 - p;
                    p -= 4;
                    draw = outline;
                    t = k;
                }
                w -= 1;
            }
            if (w < 1) break;
            k = t;
        }
    }
    emit(w, y);  // the last step, w = 0 by now
}

// The first quadrant's outline points (x, y) of any ellipse, from (rx, 0) to (0, ry).
inline std::vector<std::pair<int, int>> QuadrantPoints(int rx, int ry) {
    std::vector<std::pair<int, int>> points;
    if (rx >= ry) {
        points.emplace_back(rx, 0);
        WalkQuadrant(rx, ry, true, [&](int w, int y) { points.emplace_back(w, y); });
    } else {
        // The tall ellipse is the wide one turned: walk it with the axes exchanged.
        points.emplace_back(0, ry);
        WalkQuadrant(ry, rx, true, [&](int w, int y) { points.emplace_back(y, w); });
        std::vector<std::pair<int, int>> reversed(points.rbegin(), points.rend());
        points = std::move(reversed);
    }
    return points;
}

}  // namespace ellipse_detail

// Calls span(halfWidth, rowOffset) for the rows of a filled ellipse, widest rows first; a
// row may come more than once, and its first span is the one to draw.
template <typename Span>
void ForEachEllipseSpan(int rx, int ry, Span span) {
    if (rx >= ry) {
        span(rx, 0);
        ellipse_detail::WalkQuadrant(rx, ry, false, [&](int w, int y) {
            span(w, y);
            span(w, -y);
        });
        return;
    }
    // Tall ellipse: each row's half-width is the widest outline point on that row.
    std::vector<int> widths(ry + 1, -1);
    for (auto [x, y] : ellipse_detail::QuadrantPoints(rx, ry)) {
        if (y >= 0 && y <= ry && x > widths[y]) widths[y] = x;
    }
    for (int row = 0; row <= ry; ++row) {
        if (widths[row] < 0) continue;
        span(widths[row], row);
        if (row != 0) span(widths[row], -row);
    }
}

// Calls point(x, y) for each point of an outlined ellipse around the centre.
template <typename Point>
void ForEachEllipsePoint(int rx, int ry, Point point) {
    if (rx >= ry) {
        point(-rx, 0);
        point(rx, 0);
        std::vector<std::pair<int, int>> steps;
        ellipse_detail::WalkQuadrant(rx, ry, true, [&](int w, int y) { steps.emplace_back(w, y); });
        for (size_t i = 0; i + 1 < steps.size(); ++i) {
            const auto [w, y] = steps[i];
            point(w, y);
            point(-w, y);
            point(w, -y);
            point(-w, -y);
        }
        const auto [w, y] = steps.back();
        point(w, -y);
        point(-w, y);
        return;
    }
    for (auto [x, y] : ellipse_detail::QuadrantPoints(rx, ry)) {
        point(x, y);
        if (x != 0) point(-x, y);
        if (y != 0) point(x, -y);
        if (x != 0 && y != 0) point(-x, -y);
    }
}
