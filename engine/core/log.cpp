#include "engine/core/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/allocator.h"
#include "engine/core/strings.h"
#include "engine/core/time.h"
#include "engine/core/window_state.h"
#include "platform/os/os.h"

namespace {

constexpr int kStackBufferLimit = 256;
constexpr int kFormatBufferSize = 1024;

// Copies the text writing each line feed as CR LF. The search steps over double-byte
// characters; a line feed that already follows a carriage return ends the conversion
// and the rest is copied unchanged. dst holds 2 * length + 1 bytes.
void ConvertLineFeeds(const char* text, size_t length, char* dst) {
    size_t in = 0, out = 0;
    while (in < length) {
        if (IsDoubleByteLead(text + in, WindowSystem.charsetCode) && in + 1 < length) {
            dst[out++] = text[in++];
            dst[out++] = text[in++];
            continue;
        }
        if (text[in] == '\n') {
            if (in > 0 && text[in - 1] == '\r') {
                std::memcpy(dst + out, text + in, length - in);
                out += length - in;
                break;
            }
            dst[out++] = '\r';
        }
        dst[out++] = text[in++];
    }
    dst[out] = '\0';
}

// Writes one piece to the open log file and to the debugger output.
void WritePiece(std::FILE* file, const char* piece) {
    std::fputs(piece, file);
    platform::WriteDebugOutput(piece);
}

// The log file's system path, made when the log starts, for the writes that may not convert
// or allocate; empty without a log.
char systemLogPath[kPathCapacity * 2] = {};  // (more than the system opens)

// The decimal digits of the number, for a line prefix made without the formatting functions.
char* WriteDecimal(uint32_t number, char* out) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

bool BuildLogPath(char* path, size_t capacity) {
    const char* folder = WindowSystem.logFolder;
    size_t folderLength = std::strlen(folder);
    const char* separator = (folderLength > 0 && folder[folderLength - 1] == '/') ? "" : "/";
    int written = std::snprintf(path, capacity, "%s%s%s", folder, separator, WindowSystem.logFileName);
    return written > 0 && static_cast<size_t>(written) < capacity;
}

}  // namespace

int StartLogFile() {
    systemLogPath[0] = '\0';
    if (WindowSystem.logOff) return 0;

    if (WindowSystem.datedLogName) {
        DateRecord date;
        GetLocalDate(&date);
        std::snprintf(WindowSystem.logFileName, sizeof WindowSystem.logFileName, "Log%d_%d_%d_%d_%d_%d.txt",
                      date.year, date.month, date.day, date.hour, date.minute, date.second);
    } else {
        std::snprintf(WindowSystem.logFileName, sizeof WindowSystem.logFileName, "Log.txt");
    }

    char path[kPathCapacity * 2];
    if (BuildLogPath(path, sizeof path)) {
        const std::string systemPath = platform::SystemPathOf(path);
        std::remove(systemPath.c_str());
        if (std::FILE* file = std::fopen(systemPath.c_str(), "wb")) std::fclose(file);
        if (systemPath.size() < sizeof systemLogPath)
            std::memcpy(systemLogPath, systemPath.c_str(), systemPath.size() + 1);
    }

    WindowSystem.logIndent = 0;
    WindowSystem.logLineOpen = 0;
    WindowSystem.logStartTime = static_cast<uint32_t>(GetMillisecondCount());
    return 0;
}

int WriteLogText(const char* text) {
    if (text == nullptr) return -1;
    size_t length = std::strlen(text);

    char stackBuffer[kStackBufferLimit * 2 + 1];
    char* converted = stackBuffer;
    if (length >= kStackBufferLimit) {
        converted = static_cast<char*>(TV_ALLOC(static_cast<int64_t>(length) * 2 + 1));
        if (converted == nullptr) return -1;
    }
    ConvertLineFeeds(text, length, converted);

    char path[kPathCapacity * 2];
    if (!WindowSystem.logOff && WindowSystem.logFolder[0] != '\0' && BuildLogPath(path, sizeof path)) {
        if (std::FILE* file = std::fopen(platform::SystemPathOf(path).c_str(), "ab")) {
            if (!WindowSystem.logLineOpen) {
                if (!WindowSystem.noTimePrefix) {
                    char prefix[32];
                    uint32_t elapsed =
                        static_cast<uint32_t>(GetMillisecondCount()) - WindowSystem.logStartTime;
                    std::snprintf(prefix, sizeof prefix, "%d:", static_cast<int>(elapsed & 0x7FFFFFFF));
                    WritePiece(file, prefix);
                }
                for (int i = 0; i < WindowSystem.logIndent; ++i) WritePiece(file, "\t");
            }
            WritePiece(file, converted);
            size_t convertedLength = std::strlen(converted);
            WindowSystem.logLineOpen =
                (convertedLength == 0 || converted[convertedLength - 1] != '\n') ? 1 : 0;
            std::fclose(file);
        }
    }

    if (converted != stackBuffer) TV_FREE(converted);
    return -1;
}

int WriteLogTextSignalSafe(const char* text) {
    if (text == nullptr || WindowSystem.logOff || systemLogPath[0] == '\0') return -1;
    const size_t length = std::min(std::strlen(text), static_cast<size_t>(kStackBufferLimit - 1));
    // the prefix's digits and colon, the indent's tabs, and the text with CR LF line feeds
    constexpr int kIndentLimit = 32;
    char line[16 + kIndentLimit + kStackBufferLimit * 2 + 1];
    char* out = line;
    if (!WindowSystem.logLineOpen) {
        if (!WindowSystem.noTimePrefix) {
            const uint32_t elapsed = static_cast<uint32_t>(GetMillisecondCount()) - WindowSystem.logStartTime;
            out = WriteDecimal(elapsed & 0x7FFFFFFF, out);
            *out++ = ':';
        }
        for (int i = 0; i < WindowSystem.logIndent && i < kIndentLimit; ++i) *out++ = '\t';
    }
    ConvertLineFeeds(text, length, out);
    const size_t convertedLength = std::strlen(out);
    WindowSystem.logLineOpen = (convertedLength == 0 || out[convertedLength - 1] != '\n') ? 1 : 0;
    platform::AppendToFileSignalSafe(systemLogPath, line, static_cast<size_t>(out - line) + convertedLength);
    platform::WriteDebugOutputSignalSafe(line);
    return -1;
}

int AddLogText(const char* text) {
    return WriteLogText(text);
}

int WriteLogFormat(const char* format, ...) {
    char buffer[kFormatBufferSize];
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(buffer, sizeof buffer - 1, format, arguments);
    va_end(arguments);
    if (written < 0) buffer[0] = '\0';
    // room for the line feed is kept even when the text was cut
    std::strcat(buffer, "\n");
    return WriteLogText(buffer);
}

int IncreaseLogIndent() {
    ++WindowSystem.logIndent;
    return 0;
}

int DecreaseLogIndent() {
    if (WindowSystem.logIndent > 0) --WindowSystem.logIndent;
    return 0;
}
