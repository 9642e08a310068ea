#include "engine/core/time.h"

#include <ctime>

#include "platform/os/os.h"

int GetMillisecondCount() {
    return static_cast<int>(platform::GetTickMilliseconds() & 0x7FFFFFFF);
}

int GetLocalDate(DateRecord* out) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    out->year = local.tm_year + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->second = local.tm_sec;
    return 0;
}
