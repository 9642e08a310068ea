/*
 * Walks, copies, compares and formats byte strings. Double-byte aware walks begin at the start of
 * the text, because a trail byte can have the value of an ASCII letter and only the lead byte
 * before it tells them apart. Searching and upper-casing take the character set from WindowSystem,
 * the classifier takes it as a parameter, and copies and comparisons work on plain bytes.
 */
#include "engine/core/strings.h"

#include <cstdio>
#include <cstring>

#include "engine/core/window_state.h"

namespace {
bool IsLead(const char* byte) {
    return IsDoubleByteLead(byte, WindowSystem.charsetCode) != 0;
}
}  // namespace

int IsDoubleByteLead(const void* byte, int charsetCode) {
    unsigned value = *static_cast<const unsigned char*>(byte);
    if (charsetCode == 2 || charsetCode == 3 || charsetCode == 4) return value >= 0x80 ? 1 : 0;
    return ((value >= 0x81 && value <= 0x9F) || (value >= 0xE0 && value <= 0xFC)) ? 1 : 0;
}

// The index counts bytes, not characters. For the bytes 82 A0 41 with character set 1, indexes 0
// to 3 give 1, 2, 0 and -1.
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

// The length is taken before anything moves, and memmove allows overlap, so a text can be shifted
// within its own buffer.
int CopyText(char* dst, const char* src) {
    size_t length = std::strlen(src);
    std::memmove(dst, src, length + 1);
    return static_cast<int>(length);
}

void CopyTextLimited(char* dst, const char* src, int n) {
    // The scan stops at n without reading further, so src needs no terminator within its first n
    // bytes.
    int length = 0;
    while (length < n && src[length] != '\0') ++length;
    std::memmove(dst, src, static_cast<size_t>(length));
    dst[length] = '\0';
}

const char* FindTextChar(const char* text, int byte) {
    char wanted = static_cast<char>(byte);
    for (const char* p = text; *p != '\0'; ++p) {
        // Testing p[1] keeps the walk from stepping over the terminator when the text ends in a
        // lone lead byte.
        if (IsLead(p) && p[1] != '\0') {
            ++p;  // the trail byte is never a match
            continue;
        }
        if (*p == wanted) return p;
    }
    return nullptr;
}

int CompareText(const char* a, const char* b) {
    return std::strcmp(a, b) == 0 ? 0 : 1;
}

int CompareTextLimited(const char* a, const char* b, int n) {
    if (n <= 0) return 0;
    return std::strncmp(a, b, static_cast<size_t>(n)) == 0 ? 0 : 1;
}

void UpperText(char* text) {
    for (char* p = text; *p != '\0'; ++p) {
        if (IsLead(p) && p[1] != '\0') {
            ++p;
            continue;
        }
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
}

void FillBytes(void* dst, int value, size_t n) {
    // With n = 0 the library call is skipped, so dst may then be null.
    if (n != 0) std::memset(dst, value, n);
}

int CompareBytes(const void* a, const void* b, size_t n) {
    if (n == 0) return 0;
    return std::memcmp(a, b, n) == 0 ? 0 : 1;
}

size_t CopyBytes(void* dst, const void* src, size_t n) {
    if (n != 0) std::memmove(dst, src, n);
    return n;
}

size_t MoveBytes(void* dst, const void* src, size_t n) {
    return CopyBytes(dst, src, n);
}

int IntToText(int value, char* out, int base) {
    if (base < 2 || base > 36) base = 10;
    // widen first, so that the most negative int has a magnitude
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    char reversed[40];
    int digits = 0;
    // Runs at least once, so that 0 gives one digit. Digits come out lowest first and are turned
    // round below: -255 in base 16 gives f, f and then the text -ff, length 3.
    do {
        reversed[digits++] = "0123456789abcdefghijklmnopqrstuvwxyz"[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);

    int length = 0;
    if (value < 0) out[length++] = '-';
    while (digits > 0) out[length++] = reversed[--digits];
    out[length] = '\0';
    return length;
}

int FormatText(char* out, size_t capacity, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = FormatTextArgs(out, capacity, format, arguments);
    va_end(arguments);
    return length;
}

int FormatTextArgs(char* out, size_t capacity, const char* format, va_list arguments) {
    int length = std::vsnprintf(out, capacity, format, arguments);
    // After a formatting error the buffer's content cannot be relied on, so it becomes an empty
    // text; the negative length still reaches the caller.
    if (length < 0 && capacity > 0) out[0] = '\0';
    return length;
}
