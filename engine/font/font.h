// Font handles: the entry points the engine core calls (the on-screen log's font).
#pragma once

// Arguments of -1 take their defaults; returns the font handle or -1.
int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charsetCode = -1,
                       int edgeSize = -1, int italic = 0, int slotIndex = -1, int checkId = -1);
int ReleaseFont(int font);
// The int is set to 0 now and to 1 when the font is released.
int SetFontDeletedFlagPointer(int font, int* flag);
// Draws text with a font; colours are native colour values.
int PutTextWithFont(int x, int y, const char* text, unsigned colour, int font, unsigned edgeColour,
                    int vertical);
