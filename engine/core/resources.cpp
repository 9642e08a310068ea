/*
 * Fetches embedded resources through the platform's find, size, load and lock steps, giving up
 * with -1 at the first that fails, and passes clipboard text straight through.
 */
#include "engine/core/resources.h"

#include <cstdint>

#include "platform/window/window.h"

int GetResourceData(platform::ResourceKey name, platform::ResourceKey type, const void** data, int* size) {
    const platform::ResourceEntry* entry = platform::FindResourceEntry(name, type);
    if (entry == nullptr) return -1;
    size_t bytes = platform::GetResourceSize(entry);
    if (bytes == 0 || bytes > INT32_MAX) return -1;
    const void* loaded = platform::LoadResourceData(entry);
    if (loaded == nullptr) return -1;
    const void* locked = platform::LockResourceData(loaded);
    if (locked == nullptr) return -1;
    // The outputs are written only after every step has succeeded, so on -1 the caller's variables
    // keep their old values; either pointer may be null.
    if (data != nullptr) *data = locked;
    if (size != nullptr) *size = static_cast<int>(bytes);
    return 0;
}

int ReadClipboardText(char* buffer, size_t capacity) {
    return platform::ReadClipboardText(buffer, capacity);
}

int WriteClipboardText(const char* text) {
    platform::WriteClipboardText(text);
    return 0;
}
