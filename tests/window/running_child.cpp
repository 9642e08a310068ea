#include "tests/window/running_child.h"

#include <dirent.h>

#include <cstdio>
#include <functional>

// after our own headers: the window system's headers define macros (None, Status) they use
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace child_process {

namespace {

// The program's window on the display (its _NET_WM_PID), shown or not, framed or not; 0 for none.
::Window FindWindowOf(Display* display, pid_t process) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const auto ownedBy = [&](::Window window) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        bool owned = false;
        if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                               &left, &data) == Success &&
            data != nullptr) {
            owned = format == 32 && count == 1 && *reinterpret_cast<long*>(data) == process;
            XFree(data);
        }
        return owned;
    };
    // top-level windows and the window manager's frames' children
    const std::function<::Window(::Window, int)> search = [&](::Window parent, int depth) -> ::Window {
        ::Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
        ::Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = ownedBy(children[i]) ? children[i] : depth > 0 ? search(children[i], depth - 1) : 0;
        if (children != nullptr) XFree(children);
        return found;
    };
    XErrorHandler previous =
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows going meanwhile
    const ::Window found = search(DefaultRootWindow(display), 2);
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

bool gKillRefused = false;

}  // namespace

std::string RunningChild::Threads() const {
    if (process_ <= 0 || ended_) return {};
    const std::string folder = "/proc/" + std::to_string(process_) + "/task";
    std::string report = "\nits threads:";
    if (DIR* tasks = opendir(folder.c_str())) {
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            const std::string at = folder + "/" + task->d_name;
            std::string name = test_support::ReadFileBytes(at + "/comm"), stat = test_support::ReadFileBytes(at + "/stat");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            // the state follows the parenthesised name, which may hold spaces
            const size_t state = stat.rfind(") ");
            report += "\n  " + std::string(task->d_name) + " " + name + " " +
                      (state == std::string::npos ? "?" : stat.substr(state + 2, 1)) + " " +
                      test_support::ReadFileBytes(at + "/wchan");
        }
        closedir(tasks);
    }
    // (without gdb the command only says nothing)
    const std::string command = "gdb -batch -nx -p " + std::to_string(process_) +
                                " -ex 'thread apply all bt 30' 2>/dev/null | grep -E '^(Thread|#)'";
    if (FILE* gdb = popen(command.c_str(), "r")) {
        report += "\n";
        char line[512];
        while (fgets(line, sizeof line, gdb) != nullptr) report += line;
        pclose(gdb);
    }
    return report;
}

// A window found may be gone before the kill reaches the server (a short-lived helper window at
// start-up): the kill is then refused, and another window is looked for.
bool KillClientOf(Display* display, pid_t process) {
    return WaitUntil([&] {
        const ::Window window = FindWindowOf(display, process);
        if (window == 0) return false;
        gKillRefused = false;
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
            gKillRefused = true;
            return 0;
        });
        XKillClient(display, window);
        XSync(display, False);
        XSetErrorHandler(previous);
        return !gKillRefused;
    });
}

}  // namespace child_process
