#include "engine/file/file_paths.h"

#include <cstring>

#include "engine/core/strings.h"
#include "engine/core/window_state.h"
#include "engine/file/archive.h"
#include "engine/file/file_functions.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

int CharsetOf(const Archive* archive) {
    return archive != nullptr ? archive->charsetCode : WindowSystem.charsetCode;
}

// Bytes of the character at text: 2 for a whole double-byte character, else 1.
int CharLength(const char* text, int charset) {
    return IsDoubleByteLead(text, charset) && text[1] != '\0' ? 2 : 1;
}

// Appends a component (length bytes) after a '/'; false when it does not fit.
bool AppendComponent(char* out, size_t* length, const char* component, size_t componentLength) {
    if (*length + 1 + componentLength + 1 > static_cast<size_t>(kPathCapacity)) return false;
    out[(*length)++] = '/';
    std::memcpy(out + *length, component, componentLength);
    *length += componentLength;
    out[*length] = '\0';
    return true;
}

// Removes the last component; the root stays. No trail byte of a double-byte character
// is '/', so the last '/' is always a separator.
void RemoveLastComponent(char* out, size_t* length) {
    while (*length > 0 && out[*length - 1] != '/') --*length;
    if (*length > 0) --*length;
    out[*length] = '\0';
}

}  // namespace

int ResolveFullPath(const char* path, char* out, const char* base) {
    char current[kPathCapacity];
    if (base == nullptr) {
        if (FileFunctions.getCurrentDir(current, sizeof current) != 0) return -1;
        base = current;
    }
    if (path == nullptr || path[0] == '\0') {
        if (std::strlen(base) >= static_cast<size_t>(kPathCapacity)) return -1;
        std::strcpy(out, base);
        return 0;
    }
    const int charset = WindowSystem.charsetCode;
    size_t length = 0;
    out[0] = '\0';
    if (!IsSeparator(path[0])) {
        // start from the base, walked the same way so that it ends without a separator
        if (ResolveFullPath(nullptr, out, base) != 0) return -1;
        length = std::strlen(out);
        while (length > 0 && IsSeparator(out[length - 1])) out[--length] = '\0';
    }
    const char* text = path;
    while (*text != '\0') {
        if (IsSeparator(*text)) {
            ++text;
            continue;
        }
        const char* start = text;
        while (*text != '\0' && !IsSeparator(*text)) text += CharLength(text, charset);
        const size_t componentLength = static_cast<size_t>(text - start);
        if (componentLength == 1 && start[0] == '.') continue;
        if (componentLength == 2 && start[0] == '.' && start[1] == '.') {
            RemoveLastComponent(out, &length);
            continue;
        }
        if (!AppendComponent(out, &length, start, componentLength)) return -1;
    }
    if (length == 0) std::strcpy(out, "/");
    return 0;
}

int BuildUpperFullPath(char* out, const char* path) {
    if (ResolveFullPath(path, out, nullptr) != 0) return -1;
    UpperText(out);
    return 0;
}

void SplitDirAndName(const char* path, const Archive* archive, char* name, char* directory) {
    const int charset = CharsetOf(archive);
    const char* split = nullptr;
    for (const char* text = path; *text != '\0'; text += CharLength(text, charset))
        if (IsSeparator(*text) || *text == ':') split = text;
    if (split == nullptr) {
        std::strcpy(name, path);
        directory[0] = '\0';
        return;
    }
    std::strcpy(name, split + 1);
    std::memcpy(directory, path, static_cast<size_t>(split - path));
    directory[split - path] = '\0';
}

int MatchWildcard(const char* name, const char* pattern, const Archive* archive) {
    const int charset = CharsetOf(archive);
    while (*pattern != '\0' && *name != '\0') {
        if (*pattern == '*') {
            while (*pattern == '*') ++pattern;
            if (*pattern == '\0') return 0;
            // skip the name to the first occurrence of the next pattern character
            const int wanted = CharLength(pattern, charset);
            if (!(wanted == 1 && *pattern == '?')) {
                while (*name != '\0' && std::strncmp(name, pattern, static_cast<size_t>(wanted)) != 0)
                    name += CharLength(name, charset);
                if (*name == '\0') return -1;
            }
            name += wanted;
            pattern += wanted;
            continue;
        }
        const int patternLength = CharLength(pattern, charset);
        if (patternLength == 2) {
            if (name[0] != pattern[0] || name[1] != pattern[1]) return -1;
            name += 2;
        } else {
            if (*pattern != '?' && *pattern != *name) return -1;
            ++name;
        }
        pattern += patternLength;
    }
    // a star met only after the name has ended matches nothing: "A*" does not match "A"
    return *pattern == '\0' && *name == '\0' ? 0 : -1;
}
