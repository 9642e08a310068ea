// Engine clocks and the local date.
#pragma once

#include <cstdint>

struct DateRecord {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

// Milliseconds, 31 bits wide: wraps to 0 after 0x7FFFFFFF; callers subtract two readings.
int GetMillisecondCount();

// Microseconds: from the time-stamp counter when asked for (and known, once the engine
// has started), else from the performance counter, else the millisecond clock x 1000.
uint64_t GetMicrosecondCount(int useTimeStampCounter);

int GetLocalDate(DateRecord* out);
// A file time (seconds since 1970, UTC) as a local date.
void FileTimeToLocalDate(int64_t seconds, DateRecord* out);
