#include "engine/core/strings.h"

int IsDoubleByteLead(const void* byte, int charsetCode) {
    unsigned value = *static_cast<const unsigned char*>(byte);
    if (charsetCode == 2 || charsetCode == 3 || charsetCode == 4) return value >= 0x80 ? 1 : 0;
    return ((value >= 0x81 && value <= 0x9F) || (value >= 0xE0 && value <= 0xFC)) ? 1 : 0;
}

int ClassifyCharAt(const char* text, int index, int charsetCode) {
    if (index < 0) return -1;
    int position = 0;
    while (text[position] != '\0') {
        if (IsDoubleByteLead(text + position, charsetCode) && text[position + 1] != '\0') {
            if (index == position) return 1;
            if (index == position + 1) return 2;
            position += 2;
        } else {
            // a lead byte right before the terminator counts as a single byte and ends the walk
            if (index == position) return 0;
            position += 1;
        }
    }
    return -1;
}
