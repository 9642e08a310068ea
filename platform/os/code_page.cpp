/*
 * Converts text between code pages and Unicode through iconv. The converting calls turn a page
 * number into an iconv name and share one loop that writes to a growing string; the fixed-buffer
 * forms then copy from that string, cutting at a character boundary. An unlisted page number has a
 * null name, which the loop refuses, and that failure comes out as false or -1.
 */
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os/os.h"

namespace platform {

namespace {

// iconv's names for the code pages. "CP932" and not "SHIFT_JIS": the latter turns
// 0x5C into the yen sign and 0x7E into the overline, which breaks paths and texts.
const char* IconvNameOf(int codePage) {
    switch (codePage) {
        case 932:
            return "CP932";
        case 936:
            return "CP936";
        case 949:
            return "CP949";
        case 950:
            return "CP950";
        case 1252:
            return "CP1252";
        case 65001:
            return "UTF-8";
        default:
            return nullptr;
    }
}

// Converts as much as converts; a byte that does not is replaced by '?' and skipped.
bool Convert(const char* from, const char* to, std::string_view input, std::string* output) {
    // The input must not view this string's own bytes, since they are dropped before being read.
    output->clear();
    if (from == nullptr || to == nullptr) return false;
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;

    output->resize(input.size() * 4 + 16);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    size_t written = 0;
    while (inLeft > 0) {
        char* out = output->data() + written;
        size_t outLeft = output->size() - written;
        size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        written = output->size() - outLeft;
        if (result != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            // iconv has already moved past what it converted, so the next round resumes there; the
            // out pointer is rebuilt from the written count because growing may move the buffer.
            output->resize(output->size() * 2);
        } else {
            // EILSEQ or EINVAL (a lead byte cut off at the end): mark it and go on
            std::string_view mark = std::strcmp(to, "UTF-32LE") == 0 ? std::string_view("?\0\0\0", 4) : "?";
            if (output->size() - written < mark.size()) output->resize(output->size() * 2);
            std::memcpy(output->data() + written, mark.data(), mark.size());
            written += mark.size();
            ++in;
            --inLeft;
        }
    }
    output->resize(written);
    iconv_close(converter);
    return true;
}

// The byte length of the UTF-8 character starting with this byte.
size_t Utf8CharLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // A stray continuation byte counts as one, so a scan always advances.
    return 1;
}

// Copies whole characters into a fixed buffer; nextCharLength tells where each begins.
template <typename CharLength>
int CopyWholeCharacters(const std::string& text, char* buffer, size_t capacity, CharLength nextCharLength) {
    if (buffer == nullptr || capacity == 0) return -1;
    size_t length = 0;
    while (length < text.size()) {
        size_t step = nextCharLength(text, length);
        // One byte is kept for the terminator: with capacity 6 and two three-byte characters, 3 +
        // 3 exceeds 5, so only the first is copied.
        if (length + step > capacity - 1) break;
        length += step;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

// Meaningful only for the first byte of a character, since a trail byte can fall in the same
// range, as in 0x83 0x83.
bool IsDoubleByteLeadIn(int codePage, unsigned char byte) {
    switch (codePage) {
        case 932:
            return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        case 936:
        case 949:
        case 950:
            return byte >= 0x81 && byte <= 0xFE;
        default:
            return false;
    }
}

}  // namespace

int GetOemCodePage() {
    return 932;
}

int GetAnsiCodePage() {
    return 932;
}

bool CodePageToUtf8(int codePage, std::string_view text, std::string* utf8) {
    return Convert(IconvNameOf(codePage), "UTF-8", text, utf8);
}

bool Utf8ToCodePage(int codePage, std::string_view utf8, std::string* text) {
    return Convert("UTF-8", IconvNameOf(codePage), utf8, text);
}

std::string SystemPathOf(std::string_view enginePath) {
    std::string utf8;
    if (!CodePageToUtf8(932, enginePath, &utf8)) utf8 = enginePath;
    // Longer UTF-8 characters never contain 0x5C: the pair 0x83 0x5C is E3 82 BD by now, so only
    // real separators change.
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

int CodePageToUtf8(int codePage, std::string_view text, char* buffer, size_t capacity) {
    std::string utf8;
    if (!CodePageToUtf8(codePage, text, &utf8)) return -1;
    return CopyWholeCharacters(utf8, buffer, capacity, [](const std::string& s, size_t at) {
        return std::min(Utf8CharLength(static_cast<unsigned char>(s[at])), s.size() - at);
    });
}

int Utf8ToCodePage(int codePage, std::string_view utf8, char* buffer, size_t capacity) {
    std::string text;
    if (!Utf8ToCodePage(codePage, utf8, &text)) return -1;
    return CopyWholeCharacters(text, buffer, capacity, [codePage](const std::string& s, size_t at) -> size_t {
        // A lead byte at the very end counts as one, which keeps the copy inside the string.
        bool pair = IsDoubleByteLeadIn(codePage, static_cast<unsigned char>(s[at])) && at + 1 < s.size();
        return pair ? 2 : 1;
    });
}

bool CodePageToCodePoints(int codePage, std::string_view text, std::u32string* codePoints) {
    codePoints->clear();
    std::string utf32;
    if (!Convert(IconvNameOf(codePage), "UTF-32LE", text, &utf32)) return false;
    codePoints->resize(utf32.size() / 4);
    // The raw copy gives correct values on a little-endian host, matching the UTF-32LE bytes.
    std::memcpy(codePoints->data(), utf32.data(), codePoints->size() * 4);
    return true;
}

}  // namespace platform
