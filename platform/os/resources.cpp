#include <cstdlib>
#include <vector>

#include "platform/os/os.h"

namespace platform {

namespace {

struct ResourceTable {
    const ResourceEntry* entries;
    size_t count;
};

// Tables register before main from several translation units: construct on first use.
std::vector<ResourceTable>& Tables() {
    static std::vector<ResourceTable> tables;
    return tables;
}

bool IsShiftJisLead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

unsigned char UpperAscii(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') ? byte - 'a' + 'A' : byte;
}

// Compares without regard to the case of ASCII letters; the trail byte of a double-byte
// character is compared as it is.
bool EqualIgnoringCase(const char* a, const char* b) {
    const auto* left = reinterpret_cast<const unsigned char*>(a);
    const auto* right = reinterpret_cast<const unsigned char*>(b);
    while (*left != 0 && *right != 0) {
        if (IsShiftJisLead(*left)) {
            if (*left != *right || left[1] != right[1]) return false;
            if (left[1] == 0) return true;
            left += 2;
            right += 2;
            continue;
        }
        if (UpperAscii(*left) != UpperAscii(*right)) return false;
        ++left;
        ++right;
    }
    return *left == *right;
}

// "123" or "#123" read as an integer identifier; -1 when the text is not one.
int IdentifierOfText(const char* text) {
    if (text == nullptr) return -1;
    if (*text == '#') ++text;
    if (*text < '0' || *text > '9') return -1;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return (*end == '\0' && value <= 0xFFFF) ? static_cast<int>(value) : -1;
}

// An integer key matches an entry's number; a text key matches its name, or its number
// when the text is "#number".
bool KeyMatches(const ResourceKey& key, int entryId, const char* entryText) {
    if (key.text == nullptr) return entryId >= 0 && entryId == key.id;
    if (key.text[0] == '#') return entryId >= 0 && entryId == IdentifierOfText(key.text);
    return entryText != nullptr && EqualIgnoringCase(key.text, entryText);
}

}  // namespace

void RegisterResourceTable(const ResourceEntry* entries, size_t count) {
    Tables().push_back({entries, count});
}

const ResourceEntry* FindResourceEntry(ResourceKey name, ResourceKey type) {
    for (const ResourceTable& table : Tables()) {
        for (size_t i = 0; i < table.count; ++i) {
            const ResourceEntry& entry = table.entries[i];
            if (KeyMatches(type, IdentifierOfText(entry.type), entry.type) &&
                KeyMatches(name, entry.id, entry.name)) {
                return &entry;
            }
        }
    }
    return nullptr;
}

size_t GetResourceSize(const ResourceEntry* entry) {
    return entry != nullptr ? entry->size : 0;
}

const void* LoadResourceData(const ResourceEntry* entry) {
    return entry != nullptr ? entry->data : nullptr;
}

const void* LockResourceData(const void* loaded) {
    // the bytes are part of the program image: nothing to pin
    return loaded;
}

}  // namespace platform
