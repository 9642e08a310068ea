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

int GetLocalDate(DateRecord* out);
