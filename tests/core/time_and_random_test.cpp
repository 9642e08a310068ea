// Time counters and the random generator.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "engine/core/random.h"
#include "engine/core/time.h"
#include "engine/core/window_state.h"

namespace {

// A standard engine holding the given state words; its next outputs come from a fresh round.
std::mt19937 StandardEngineWithState(const uint32_t* state) {
    std::stringstream text;
    for (int i = 0; i < kRandomStateWords; ++i) text << state[i] << ' ';
    text << kRandomStateWords;
    std::mt19937 engine;
    text >> engine;
    return engine;
}

TEST(Random, SeedingFollowsTheFirstPublishedVersion) {
    // Each state word takes the upper halves of two steps of x = 69069 x + 1. The vectors
    // come from a separate implementation written from the published description.
    SeedRandom(4357);
    EXPECT_EQ(RandomGenerator.output[0], 0xAAE64AC3u);
    EXPECT_EQ(RandomGenerator.output[1], 0x5E7C47DAu);
    EXPECT_EQ(RandomGenerator.output[2], 0xB98E8121u);
    EXPECT_EQ(RandomGenerator.output[623], 0x23219742u);
    EXPECT_EQ(RandomGenerator.outputIndex, 0);
    EXPECT_EQ(RandomGenerator.ready, 1);

    // not the seeding of the standard engine
    std::mt19937 standard(4357);
    EXPECT_NE(standard(), RandomGenerator.output[0]);
}

TEST(Random, BothRefillsMatchTheStandardRecurrenceAndTempering) {
    for (uint32_t seed : {0u, 1u, 0x7FFFFFFFu, 0xDEADBEEFu}) {
        SeedRandom(seed);
        uint32_t state[kRandomStateWords];
        std::copy(std::begin(RandomGenerator.state), std::end(RandomGenerator.state), state);
        std::mt19937 standard = StandardEngineWithState(state);

        RefillRandom();
        for (int i = 0; i < kRandomStateWords; ++i) ASSERT_EQ(RandomGenerator.output[i], standard()) << i;

        std::copy(state, state + kRandomStateWords, RandomGenerator.state);
        RefillRandomMmx();
        std::mt19937 again = StandardEngineWithState(state);
        for (int i = 0; i < kRandomStateWords; ++i) ASSERT_EQ(RandomGenerator.output[i], again()) << i;
    }
}

TEST(TimeCounters, MicrosecondsFollowTheAvailableSource) {
    WindowSystem.hasPerformanceCounter = 0;
    uint64_t coarse = GetMicrosecondCount(0);
    EXPECT_EQ(coarse % 1000, 0u);  // the millisecond clock x 1000

    WindowSystem.hasPerformanceCounter = 1;
    WindowSystem.performanceFrequency = 1000000000;
    uint64_t fine = GetMicrosecondCount(0);
    EXPECT_GE(GetMicrosecondCount(0), fine);
    // the time-stamp counter is used only once the engine has started and its clock is known
    EXPECT_EQ(WindowSystem.started, 0);
    EXPECT_LT(GetMicrosecondCount(1) - fine, 1000000u);
}

TEST(TimeCounters, LocalDateOfAFileTime) {
    DateRecord date;
    setenv("TZ", "UTC", 1);
    tzset();
    FileTimeToLocalDate(1323999930, &date);  // 2011-12-16 01:45:30 UTC
    EXPECT_EQ(date.year, 2011);
    EXPECT_EQ(date.month, 12);
    EXPECT_EQ(date.day, 16);
    EXPECT_EQ(date.hour, 1);
    EXPECT_EQ(date.minute, 45);
    EXPECT_EQ(date.second, 30);
    GetLocalDate(&date);
    EXPECT_GE(date.year, 2024);
}

}  // namespace
