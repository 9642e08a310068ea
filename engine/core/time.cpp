/*
 * Turns the platform's clocks into milliseconds, microseconds or a local calendar date.
 * GetMicrosecondCount picks its source anew on each call, so two readings can be subtracted only
 * if both came from the same source.
 */
#include "engine/core/time.h"

#include <ctime>

#include "engine/core/numbers.h"
#include "engine/core/window_state.h"
#include "platform/os/os.h"

int GetMillisecondCount() {
    return static_cast<int>(platform::GetTickMilliseconds() & 0x7FFFFFFF);
}

namespace {
// counter x 1,000,000 / frequency without overflowing 64 bits
uint64_t ScaleToMicroseconds(uint64_t counter, uint64_t frequency) {
    // The product can outgrow 64 bits: 30,000,000,000,000 ticks times 1,000,000 is 3 x 10^19,
    // above the limit of about 1.8 x 10^19. At 3,000,000,000 ticks per second the quotient is
    // 10,000,000,000 microseconds.
    uint32_t product[4];
    MulU64To128(counter, 1000000, product);
    return DivU128By64(product, frequency);
}
}  // namespace

uint64_t GetMicrosecondCount(int useTimeStampCounter) {
    // A rate of 0 means the clock was not measured; scaling by it would make every reading 0.
    if (useTimeStampCounter == 1 && WindowSystem.hasTimeStampCounter && WindowSystem.started &&
        WindowSystem.processorTicksPerSecond != 0)
        return ScaleToMicroseconds(platform::ReadTimeStampCounter(), WindowSystem.processorTicksPerSecond);
    if (WindowSystem.hasPerformanceCounter)
        return ScaleToMicroseconds(static_cast<uint64_t>(platform::GetPerformanceCounter()),
                                   static_cast<uint64_t>(WindowSystem.performanceFrequency));
    return static_cast<uint64_t>(platform::GetTickMilliseconds()) * 1000;
}

void FileTimeToLocalDate(int64_t seconds, DateRecord* out) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    *out = DateRecord{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour,        local.tm_min,     local.tm_sec};
}

int GetLocalDate(DateRecord* out) {
    FileTimeToLocalDate(static_cast<int64_t>(std::time(nullptr)), out);
    return 0;
}
