#include "engine/core/numbers.h"

#include <climits>
#include <cmath>

int IntAbs(int value) {
    // the most negative int has no positive counterpart; it stays as it is
    return value < 0 ? static_cast<int>(0u - static_cast<unsigned>(value)) : value;
}

float FloatAbs(float value) {
    return std::fabs(value);
}

// Truncation toward zero; a value outside the 32-bit range, or NaN, gives INT_MIN, as the
// processor's own conversion does, but without the undefined cast.
int DoubleToInt(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT_MIN;
    return static_cast<int>(value);
}

int FloatToInt(float value) {
    return DoubleToInt(value);
}

float FloatSqrt(float value) {
    return std::sqrt(value);
}

void GetSinCos(float angle, float* sine, float* cosine) {
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
}

float FloatPow(float x, float y) {
    return std::pow(x, y);
}

void MulU64To128(uint64_t a, uint64_t b, uint32_t out[4]) {
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint32_t>(product >> (32 * i));
}

uint64_t DivU128By64(const uint32_t value[4], uint64_t divisor) {
    if (divisor == 0) return 0;
    unsigned __int128 dividend = 0;
    for (int i = 3; i >= 0; --i) dividend = (dividend << 32) | value[i];
    return static_cast<uint64_t>(dividend / divisor);
}
