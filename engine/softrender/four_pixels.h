// Sixteen bytes at once (four 32-bit pixels, or eight 565 ones) for the commonest
// rules: the linear step by one weight per pixel (source alpha, the blend parameter or
// their product), the bright colour's tint and the keyed copy. Each gives exactly the
// bytes of the one-pixel rules in pixel_rules.h.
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

// Each 16-bit lane moves toward x by w / 65536 (w 0..65280): d + floor((x - d) * w / 65536).
// The product is taken on the step's size, so a downward step rounds its size up when
// the dropped part is not 0.
inline __m128i StepLanesByWideWeights(__m128i d, __m128i x, __m128i w) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i difference = _mm_sub_epi16(x, d);
    const __m128i down = _mm_cmpgt_epi16(d, x);
    const __m128i size = _mm_max_epi16(difference, _mm_sub_epi16(zero, difference));
    const __m128i high = _mm_mulhi_epu16(size, w);
    const __m128i lowIsZero = _mm_cmpeq_epi16(_mm_mullo_epi16(size, w), zero);
    const __m128i roundedUp = _mm_sub_epi16(high, _mm_andnot_si128(lowIsZero, _mm_set1_epi16(-1)));
    const __m128i step = _mm_or_si128(_mm_and_si128(down, roundedUp), _mm_andnot_si128(down, high));
    return _mm_add_epi16(d, _mm_sub_epi16(_mm_xor_si128(step, down), down));  // -step where down
}

// Four pixels' colour channels stepped toward four others by the weight of 0..65280 in
// the low half of each pixel's lane (in 65536ths); the fourth bytes keep the target's.
inline __m128i StepFourByWideWeights(__m128i target, __m128i toward, __m128i weights) {
    const __m128i zero = _mm_setzero_si128();
    // each pixel's weight on its three colour lanes, 0 on its fourth
    constexpr int kColourLanes = _MM_SHUFFLE(1, 0, 0, 0);
    auto spread = [](__m128i twice) {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(twice, kColourLanes), kColourLanes);
    };
    const __m128i firstTwo =
        StepLanesByWideWeights(_mm_unpacklo_epi8(target, zero), _mm_unpacklo_epi8(toward, zero),
                               spread(_mm_unpacklo_epi32(weights, weights)));
    const __m128i lastTwo =
        StepLanesByWideWeights(_mm_unpackhi_epi8(target, zero), _mm_unpackhi_epi8(toward, zero),
                               spread(_mm_unpackhi_epi32(weights, weights)));
    return _mm_packus_epi16(firstTwo, lastTwo);
}

// The colour channels scaled by factors 0..255 (blue and red in the 16-bit halves of
// blueRedFactors' lanes, green in the low half of greenFactors'), truncated as the
// ScaleTable is: l * s / 255 = (l * s + 1) * 257 >> 16, exact up to 255 * 255. The
// fourth bytes become 0.
inline __m128i TintFour(__m128i source, __m128i blueRedFactors, __m128i greenFactors) {
    const __m128i one = _mm_set1_epi16(1);
    const __m128i by257 = _mm_set1_epi16(257);
    auto scale = [&](__m128i lanes, __m128i factors) {
        return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(lanes, factors), one), by257);
    };
    const __m128i blueRed = scale(_mm_and_si128(source, _mm_set1_epi32(0x00FF00FF)), blueRedFactors);
    const __m128i green = scale(_mm_srli_epi16(source, 8), greenFactors);  // the fourth byte by 0
    return _mm_or_si128(blueRed, _mm_slli_epi16(green, 8));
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
