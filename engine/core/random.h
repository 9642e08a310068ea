// The engine's random generator: a Mersenne Twister with the seeding of its first
// published version (1998), seeded once at window start.
#pragma once

#include <cstdint>

constexpr int kRandomStateWords = 624;

struct RandomGeneratorState {
    uint32_t state[kRandomStateWords];
    uint32_t output[kRandomStateWords];  // the tempered words of the last refill
    int outputIndex;
    int ready;
    int mmxPath;  // the refill uses the vector path
};

extern RandomGeneratorState RandomGenerator;

int SeedRandom(uint32_t seed);
// 1 when the processor has the vector instructions of the fast refill.
int HasMmxInstructions();
// Both refills advance the state by one full round and temper it into the output words;
// they give the same numbers.
void RefillRandom();
void RefillRandomMmx();
