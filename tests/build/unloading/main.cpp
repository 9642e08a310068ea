// The leak check's test program for a library loaded at run time: it loads the session bus's
// library as SDL does where the program does not link it, leaves a message made inside it
// behind, and unloads it again before exit, when the leak check runs. With "ours" it also
// drops a block of its own.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
void* volatile lastBlock = nullptr;  // each block is dropped from here, the only pointer to it
}

int main(int argc, char** argv) {
    void* bus = dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);
    if (bus == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using NewSignal = void* (*)(const char* path, const char* interface, const char* name);
    const auto newSignal = reinterpret_cast<NewSignal>(dlsym(bus, "dbus_message_new_signal"));
    if (newSignal == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    lastBlock = newSignal("/org/tavrel/Test", "org.tavrel.Test", "Dropped");
    lastBlock = nullptr;
    dlclose(bus);
    if (argc > 1 && std::strcmp(argv[1], "ours") == 0) {
        lastBlock = std::malloc(4096);
        lastBlock = nullptr;
    }
    return 0;
}
