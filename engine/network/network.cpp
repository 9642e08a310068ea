#include "engine/network/network.h"

#include <cstdarg>
#include <cstdio>

#include "engine/core/log.h"

int StopNetwork() {
    return 0;  // not yet built
}

int PumpNetworkMessages(int) {
    return 0;  // not yet built
}

intptr_t DispatchSocketEvent(uintptr_t, intptr_t) {
    return 0;  // not yet built
}

int GetLastNetworkError() {
    return 0;  // not yet built
}

int LogNetworkError(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return WriteLogFormat("ネットワークログ。%s[%d]", text, GetLastNetworkError());
}
