/*
 * Produces random words in blocks of 624. SeedRandom fills the state, chooses one of the two
 * refills and runs it at once, so output words are ready when it returns. A refill rewrites the
 * state in place, then writes tempered copies to the output and leaves the state itself untempered
 * for the next round. All of this works on the one global RandomGenerator, without a lock.
 */
#include "engine/core/random.h"

#include <emmintrin.h>

#include "platform/os/os.h"

RandomGeneratorState RandomGenerator;

namespace {

constexpr int kShift = 397;
constexpr uint32_t kMatrix = 0x9908B0DF;
constexpr uint32_t kUpperMask = 0x80000000;
constexpr uint32_t kLowerMask = 0x7FFFFFFF;

// Joins the top bit of one word to the low 31 bits of the next and halves the result; the matrix
// is mixed in only when the halving drops a 1 bit.
uint32_t Twist(uint32_t current, uint32_t next, uint32_t shifted) {
    uint32_t y = (current & kUpperMask) | (next & kLowerMask);
    return shifted ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0);
}

uint32_t Temper(uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680;
    y ^= (y << 15) & 0xEFC60000;
    y ^= y >> 18;
    return y;
}

// Four words of the recurrence at once: words i..i+3 from i..i+4 and the shifted i+m..i+m+3.
__m128i TwistFour(const uint32_t* current, const uint32_t* shifted) {
    const __m128i upper = _mm_set1_epi32(static_cast<int>(kUpperMask));
    const __m128i lower = _mm_set1_epi32(static_cast<int>(kLowerMask));
    const __m128i one = _mm_set1_epi32(1);
    const __m128i matrix = _mm_set1_epi32(static_cast<int>(kMatrix));
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(current));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(current + 1));
    __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shifted));
    __m128i y = _mm_or_si128(_mm_and_si128(a, upper), _mm_and_si128(b, lower));
    // Equal lanes compare to all ones, so this mask keeps the matrix in odd lanes and clears it in
    // even ones, replacing Twist's branch.
    __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(y, one), one);
    return _mm_xor_si128(_mm_xor_si128(m, _mm_srli_epi32(y, 1)), _mm_and_si128(odd, matrix));
}

__m128i TemperFour(__m128i y) {
    y = _mm_xor_si128(y, _mm_srli_epi32(y, 11));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 7), _mm_set1_epi32(static_cast<int>(0x9D2C5680))));
    y = _mm_xor_si128(y, _mm_and_si128(_mm_slli_epi32(y, 15), _mm_set1_epi32(static_cast<int>(0xEFC60000))));
    return _mm_xor_si128(y, _mm_srli_epi32(y, 18));
}

}  // namespace

// Only the upper 16 bits of each step of the linear sequence are used, so a state word takes two
// steps: the first gives its top half, the second its bottom half. With seed 0 the first word is
// 0; the second comes from steps 0x00010DCE and 0x1C5983F7 and is 0x00011C59.
int SeedRandom(uint32_t seed) {
    uint32_t x = seed;
    for (uint32_t& word : RandomGenerator.state) {
        word = x & 0xFFFF0000;
        x = 69069 * x + 1;
        word |= (x & 0xFFFF0000) >> 16;
        x = 69069 * x + 1;
    }
    RandomGenerator.mmxPath = HasMmxInstructions();
    RandomGenerator.ready = 1;
    if (RandomGenerator.mmxPath)
        RefillRandomMmx();
    else
        RefillRandom();
    return 0;
}

int HasMmxInstructions() {
    platform::ProcessorInfo processor = platform::QueryProcessorInfo();
    return processor.hasIdentification && processor.highestLeaf > 0 && processor.hasMmx ? 1 : 0;
}

void RefillRandom() {
    uint32_t* mt = RandomGenerator.state;
    int i = 0;
    // The ascending order matters: mt[i + 1] must still be old when it is read, while from word
    // 227 on the shifted index wraps to words this round has already written.
    for (; i < kRandomStateWords - kShift; ++i) mt[i] = Twist(mt[i], mt[i + 1], mt[i + kShift]);
    for (; i < kRandomStateWords - 1; ++i)
        mt[i] = Twist(mt[i], mt[i + 1], mt[i + kShift - kRandomStateWords]);
    // The last word pairs with word 0, which is already new by now.
    mt[i] = Twist(mt[i], mt[0], mt[kShift - 1]);
    for (int j = 0; j < kRandomStateWords; ++j) RandomGenerator.output[j] = Temper(mt[j]);
    RandomGenerator.outputIndex = 0;
}

void RefillRandomMmx() {
    uint32_t* mt = RandomGenerator.state;
    // Words 0-226 read shifted words 397-623, all still old: four at a time, the last
    // group of three by hand. Words 227-622 read shifted words 0-395, all already new,
    // and each group of four only reads words below itself.
    int i = 0;
    for (; i + 4 <= kRandomStateWords - kShift; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mt + i), TwistFour(mt + i, mt + i + kShift));
    for (; i < kRandomStateWords - kShift; ++i) mt[i] = Twist(mt[i], mt[i + 1], mt[i + kShift]);
    // Words 227-622 are 396 words, exactly 99 groups, so with these sizes the scalar loop that
    // follows has nothing left to do.
    for (; i + 4 <= kRandomStateWords - 1; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mt + i),
                         TwistFour(mt + i, mt + i + kShift - kRandomStateWords));
    for (; i < kRandomStateWords - 1; ++i)
        mt[i] = Twist(mt[i], mt[i + 1], mt[i + kShift - kRandomStateWords]);
    mt[i] = Twist(mt[i], mt[0], mt[kShift - 1]);
    for (int j = 0; j < kRandomStateWords; j += 4) {
        __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mt + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(RandomGenerator.output + j), TemperFour(words));
    }
    RandomGenerator.outputIndex = 0;
}
