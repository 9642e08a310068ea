// Byte-string helpers that step over double-byte characters.
#pragma once

// 1 when the byte is the first byte of a double-byte character of the character set:
// for codes 2, 3 and 4 any byte with the top bit set, otherwise the Shift-JIS lead ranges.
int IsDoubleByteLead(const void* byte, int charsetCode);

// What the byte at a byte index of a NUL-terminated text is: 0 a single-byte character,
// 1 the first byte of a double-byte character, 2 its second byte, -1 at or past the end.
int ClassifyCharAt(const char* text, int index, int charsetCode);
