#include "engine/font/font.h"

int CreateFontToHandle(const char*, int, int, int, int, int, int, int, int) {
    return -1;  // not yet built
}

int ReleaseFont(int) {
    return 0;  // not yet built
}

int SetFontDeletedFlagPointer(int, int* flag) {
    if (flag != nullptr) *flag = 0;
    return 0;  // not yet built
}

int PutTextWithFont(int, int, const char*, unsigned, int, unsigned, int) {
    return -1;  // not yet built
}
