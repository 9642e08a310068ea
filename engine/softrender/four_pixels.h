// Four 32-bit pixels at once for the commonest 32-bit rules: the linear step by one
// 8-bit weight per pixel (source alpha, or the blend parameter) and the keyed copy.
// Each gives exactly the bytes of the one-pixel rules in pixel_rules.h.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define SOFTRENDER_FOUR_PIXELS 1
#else
#define SOFTRENDER_FOUR_PIXELS 0
#endif

#if SOFTRENDER_FOUR_PIXELS

namespace softrender {

inline __m128i LoadFour(const uint8_t* pixels) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
}

inline void StoreFour(uint8_t* pixels, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), value);
}

// Each 16-bit lane moves toward x: floor((d * 256 + (x - d) * w) / 256). The exact sum
// lies in 0..65280, so 16-bit wrapping arithmetic gives it; the result is returned in
// the lane's high byte. A weight of 0 keeps d.
inline __m128i StepHighBytesToward(__m128i d, __m128i x, __m128i weights) {
    return _mm_add_epi16(_mm_slli_epi16(d, 8), _mm_mullo_epi16(_mm_sub_epi16(x, d), weights));
}

// Four pixels' colour channels stepped toward four others, each pixel by the weight in
// its 32-bit lane (0..255); the fourth bytes keep the target's. Blue and red are worked
// in one set of 16-bit lanes, green and the fourth byte in the other.
inline __m128i StepFourByWeights(__m128i target, __m128i toward, __m128i weights) {
    const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
    const __m128i highBytes = _mm_set1_epi32(static_cast<int>(0xFF00FF00));
    const __m128i blueRedWeights = _mm_or_si128(weights, _mm_slli_epi32(weights, 16));
    const __m128i blueRed =
        StepHighBytesToward(_mm_and_si128(target, lowBytes), _mm_and_si128(toward, lowBytes), blueRedWeights);
    // green weighed, the fourth byte by 0
    const __m128i greenFourth =
        StepHighBytesToward(_mm_srli_epi16(target, 8), _mm_srli_epi16(toward, 8), weights);
    return _mm_or_si128(_mm_srli_epi16(blueRed, 8), _mm_and_si128(greenFourth, highBytes));
}

inline __m128i StepFourByAlpha(__m128i target, __m128i toward) {
    return StepFourByWeights(target, toward, _mm_srli_epi32(toward, 24));
}

// Each 16-bit lane moves toward x by its weight; the result in the low byte.
inline __m128i StepLanesToward(__m128i d, __m128i x, __m128i weights) {
    return _mm_srli_epi16(StepHighBytesToward(d, x, weights), 8);
}

// Four 565 pixels (in the low halves of 32-bit lanes) stepped toward four others by the
// weights in the low halves of weights, field by field.
inline __m128i StepFour565(__m128i target, __m128i toward, __m128i weights) {
    auto field = [&](int shift, int mask) {
        const __m128i fieldMask = _mm_set1_epi32(mask);
        const __m128i d = _mm_and_si128(_mm_srli_epi32(target, shift), fieldMask);
        const __m128i x = _mm_and_si128(_mm_srli_epi32(toward, shift), fieldMask);
        return _mm_slli_epi32(StepLanesToward(d, x, weights), shift);
    };
    return _mm_or_si128(_mm_or_si128(field(11, 31), field(5, 63)), field(0, 31));
}

// Four 32-bit lanes holding 16-bit values, narrowed to four 16-bit values in the low half.
inline __m128i NarrowFour(__m128i lanes) {
    const __m128i signExtended = _mm_srai_epi32(_mm_slli_epi32(lanes, 16), 16);
    return _mm_packs_epi32(signExtended, signExtended);
}

// Per pixel: where mask is set, a; elsewhere b.
inline __m128i SelectFour(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

}  // namespace softrender

#endif
