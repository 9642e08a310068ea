/*
 * Clips a rectangle in place by pulling each of its edges into the clip's range.
 */
#include "engine/core/geometry.h"

int ClipRectToRect(IntRect* rect, const IntRect* clip) {
    if (rect->right < rect->left) rect->right = rect->left;
    if (rect->bottom < rect->top) rect->bottom = rect->top;

    auto clamp = [](int& value, int low, int high) {
        if (value > high) {
            value = high;
        } else if (value < low) {
            value = low;
        }
    };
    clamp(rect->bottom, clip->top, clip->bottom);
    clamp(rect->top, clip->top, clip->bottom);
    // Edges 10 and 20 against a clip of 0 to 5 both become 5, leaving no width.
    clamp(rect->right, clip->left, clip->right);
    clamp(rect->left, clip->left, clip->right);
    return 0;
}
