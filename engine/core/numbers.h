// Number helpers: absolute values, truncating conversions, float maths, and the
// 64- and 128-bit arithmetic the microsecond clock uses.
#pragma once

#include <cstdint>

int IntAbs(int value);
float FloatAbs(float value);

// Conversions truncate toward zero.
int FloatToInt(float value);
int DoubleToInt(double value);

float FloatSqrt(float value);
void GetSinCos(float angle, float* sine, float* cosine);
float FloatPow(float x, float y);

// Unsigned 64 x 64 -> 128-bit product as four 32-bit words, low word first.
void MulU64To128(uint64_t a, uint64_t b, uint32_t out[4]);
// Unsigned 128-bit value (four words, low first) / 64-bit divisor: the low 64 bits of the
// quotient. A divisor of 0 gives 0.
uint64_t DivU128By64(const uint32_t value[4], uint64_t divisor);
