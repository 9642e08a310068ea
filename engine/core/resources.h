// The executable's resources and the clipboard text: thin services over the platform that
// graphics, sound and text input use.
#pragma once

#include <cstddef>

#include "platform/os/os.h"

// 0 with the resource's bytes (alive for the whole process) and size, or -1 when it is
// missing, empty or cannot be loaded. Name and type are texts or integer identifiers.
int GetResourceData(platform::ResourceKey name, platform::ResourceKey type, const void** data, int* size);

// With a buffer: copies the clipboard text (cut to the capacity) and returns 0; without one
// (nullptr): the text's size + 1. -1 when the clipboard holds no text.
int ReadClipboardText(char* buffer, size_t capacity);
int WriteClipboardText(const char* text);
