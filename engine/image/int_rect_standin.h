// Stand-in for the shared rectangle until the maths header that owns it lands;
// included only by this folder's sources and tests, never by a public header.
#pragma once

#include <cstdint>

struct IntRect {
    int32_t left;
    int32_t top;
    int32_t right;   // exclusive
    int32_t bottom;  // exclusive
};
