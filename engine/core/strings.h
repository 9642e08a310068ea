// Byte-string helpers that step over double-byte characters, and memory helpers.
// Double-byte aware means: a lead byte (by the system's character-set code) is
// taken together with its trail byte.
#pragma once

#include <cstdarg>
#include <cstddef>

// 1 when the byte is the first byte of a double-byte character of the character set:
// for codes 2, 3 and 4 any byte with the top bit set, otherwise the Shift-JIS lead ranges.
int IsDoubleByteLead(const void* byte, int charsetCode);

// What the byte at a byte index of a NUL-terminated text is: 0 a single-byte character,
// 1 the first byte of a double-byte character, 2 its second byte, -1 at or past the end.
int ClassifyCharAt(const char* text, int index, int charsetCode);

// Copies src with its terminator; returns the index of src's terminator (its length).
int CopyText(char* dst, const char* src);
// Copies at most n bytes of src and terminates (dst holds n + 1 bytes); n <= 0 gives "".
void CopyTextLimited(char* dst, const char* src, int n);
// First occurrence of the byte, double-byte aware; null when absent.
const char* FindTextChar(const char* text, int byte);
// 0 when equal, else 1.
int CompareText(const char* a, const char* b);
// 0 when the first n bytes are equal (a terminator ends the comparison), else 1.
int CompareTextLimited(const char* a, const char* b, int n);
// a-z to A-Z in place, double-byte aware.
void UpperText(char* text);

void FillBytes(void* dst, int value, size_t n);
// 0 when the n bytes are equal (0 for n = 0), else 1.
int CompareBytes(const void* a, const void* b, size_t n);
// Overlap-safe copies; both return n.
size_t CopyBytes(void* dst, const void* src, size_t n);
size_t MoveBytes(void* dst, const void* src, size_t n);

// The value in a base from 2 to 36 with lower-case digits and a leading minus for
// negatives; out holds 34 bytes for any int. Returns the length written.
int IntToText(int value, char* out, int base);

// printf-style formatting into the caller's buffer of the given capacity; the text is
// cut to fit and always terminated. Returns the length of the full, uncut text.
int FormatText(char* out, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatTextArgs(char* out, size_t capacity, const char* format, va_list arguments);
