// Start-up and shut-down, the second copy, the fatal exit, foreign-window mode and the API lock.
#include "engine/window/engine.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/api_lock.h"
#include "engine/graphics/device/graphics_state.h"
#include "engine/graphics/draw/draw.h"
#include "engine/window/window_mode.h"
#include "engine/window/window_system.h"
#include "platform/gpu/gpu_testing.h"
#include "platform/os/os.h"
#include "platform/window/window_testing.h"
#include "tests/support/own_process.h"
#include "tests/support/test_support.h"
#include "tests/window/child_process.h"

namespace {

using test_support::ExpectInOrder;

// Runs this test program again with the arguments; returns its exit status.
int RunChild(const std::string& arguments) {
    return child_process::Run(arguments).status;
}

// The leak report at the end of the log lists no block.
void ExpectEmptyLeakReport(const std::string& log) {
    size_t dump = log.rfind("Alloc memory dump");
    ASSERT_NE(dump, std::string::npos);
    EXPECT_EQ(log.find("\tsize:", dump), std::string::npos) << log.substr(dump, 400);
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetWindowTitleText("Corvane -Brightfell- 体験版 Ver1.00");
        ChangeWindowMode(1);
    }
    void TearDown() override { EndEngine(); }
    std::string LogBytes() const { return test_support::ReadFileBytes(directory.path() + "/Log.txt"); }

    test_support::ScopedTempDirectory directory;
};

TEST_F(EngineTest, StartUpAndShutDownWriteTheirLogLinesInOrder) {
    EXPECT_EQ(EndEngine(), 0);  // not started: nothing happens
    ASSERT_EQ(StartEngine(), 0);
    EXPECT_EQ(StartEngine(), 0);  // already started
    EXPECT_EQ(WindowSystem.started, 1);
    EXPECT_EQ(WindowSystem.starting, 0);
    EXPECT_STREQ(WindowSystem.className, "Corvane -Brightfell- 体験版 Ver1.00");
    EXPECT_STREQ(WindowSystem.startupDirectory, directory.path().c_str());

    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(WindowSystem.started, 0);
    std::string log = LogBytes();
    ExpectInOrder(log, {
                           "システムの情報を出力します\r\n",
                           "\tTavrel Ver3.06c\r\n\r\n",
                           "\t論理プロセッサの数 : ",
                           "\tＯＳ  Linux",
                           "ＣＯＭの初期化... 成功しました\r\n",
                           "メモリ総量:",
                           "MB  空きメモリ領域:",
                           "MB \r\n",
                           "タイマーの精度を検査します\r\n",
                           "精度結果 更新回数 マルチメディアタイマー：",
                           "  パフォーマンスカウンター：",
                           "\r\n",
                           "使用します",
                           " \r\n",
                           ": ソフトの二重起動検査... 二重起動はされていませんでした\r\n",
                           "ウインドウクラスを登録します... 登録に成功しました\r\n",
                           "ウインドウモード起動用のウインドウを作成します\r\n",
                           "ウインドウの作成に成功しました\r\n",
                           "ＩＭＥを無効にしました\r\n",
                           "ウインドウスタイルをウインドウモード用に変更します... 完了\r\n",
                           "ウインドウを閉じようとしています\r\n",
                           "ウインドウが破棄されようとしています\r\n",
                           "ソフトを終了する準備が整いました\r\n",
                           "\r\n",
                           "Alloc memory dump\r\n",
                           "\tTotal size:",
                       });
    // every line that is not blank starts with the milliseconds since the log started
    size_t lineStart = 0;
    for (size_t end = log.find("\r\n"); end != std::string::npos; end = log.find("\r\n", lineStart)) {
        std::string line = log.substr(lineStart, end - lineStart);
        size_t digits = line.find_first_not_of("0123456789");
        EXPECT_TRUE(line.empty() || (digits > 0 && digits != std::string::npos && line[digits] == ':'))
            << line;
        lineStart = end + 2;
    }
    EXPECT_EQ(lineStart, log.size());                            // the log ends with a whole line
    EXPECT_EQ(log.find("ChangeWindowMode"), std::string::npos);  // written before the log existed
}

// The refused copy's one line on standard error, naming the folder of the lock that told.
void ExpectRefusalLine(const std::string& errors, const std::string& lockFolder) {
    EXPECT_EQ(errors, "another copy of this program is already running (its lock is in " + lockFolder +
                          "); this copy ends\n");
}

TEST_F(EngineTest, ASecondCopyIsRefusedAndLeavesTheFirstCopysLogAlone) {
    ASSERT_EQ(StartEngine(), 0);
    std::string before = LogBytes();
    ASSERT_FALSE(before.empty());
    child_process::Result second = child_process::Run("--second-copy " + directory.path());
    EXPECT_EQ(second.status, 255);
    ExpectRefusalLine(second.errors, directory.path());  // the test's folder holds the locks too
    EXPECT_EQ(LogBytes(), before);
}

TEST_F(EngineTest, ASecondCopyInAnotherFolderWritesItsOwnLogOfTheRefusal) {
    ASSERT_EQ(StartEngine(), 0);
    std::string before = LogBytes();
    std::string other = directory.path() + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    child_process::Result second = child_process::Run("--second-copy " + other);
    EXPECT_EQ(second.status, 255);
    ExpectRefusalLine(second.errors, directory.path());
    EXPECT_EQ(LogBytes(), before);
    std::string log = test_support::ReadFileBytes(other + "/Log.txt");
    ExpectInOrder(log, {"\tTavrel Ver3.06c\r\n",
                        ": ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n"});
    EXPECT_EQ(log.find("ウインドウクラスを登録します"), std::string::npos);  // it ends there

    // once the first copy ended, a copy in either folder starts
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_EQ(RunChild("--start-and-end " + other), 0);
    EXPECT_EQ(RunChild("--start-and-end " + directory.path()), 0);
}

// A copy of the game as a child process (--start-and-hold) in a folder of its own, with the
// lock folder given; a windowless one makes no window.
class HeldCopy {
  public:
    HeldCopy(const std::string& folder, const std::string& lockFolder, bool windowless = false) {
        int control[2], report[2], errors[2];
        if (pipe(control) != 0 || pipe(report) != 0 || pipe(errors) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, control[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, report[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        for (int end : {control[1], report[0], errors[0]}) posix_spawn_file_actions_addclose(&actions, end);
        std::vector<std::string> environment;
        for (char** word = environ; *word != nullptr; ++word) {
            if (std::strncmp(*word, "XDG_RUNTIME_DIR=", 16) != 0) environment.push_back(*word);
        }
        environment.push_back("XDG_RUNTIME_DIR=" + lockFolder);
        std::vector<char*> environmentWords;
        for (std::string& word : environment) environmentWords.push_back(word.data());
        environmentWords.push_back(nullptr);
        std::string program = "/proc/self/exe", option = "--start-and-hold", where = folder,
                    mode = "windowless";
        char* arguments[] = {program.data(), option.data(), where.data(), windowless ? mode.data() : nullptr,
                             nullptr};
        if (posix_spawn(&process_, program.c_str(), &actions, nullptr, arguments, environmentWords.data()) !=
            0)
            process_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(control[0]);
        close(report[1]);
        close(errors[1]);
        control_ = control[1];
        report_ = report[0];
        errors_ = errors[0];
    }
    ~HeldCopy() { End(); }
    HeldCopy(const HeldCopy&) = delete;
    HeldCopy& operator=(const HeldCopy&) = delete;

    void Go() { EXPECT_EQ(write(control_, "g", 1), 1); }
    // Waits until it runs (true) or has ended (false).
    bool Runs() {
        char said = 0;
        return read(report_, &said, 1) == 1 && said == 'S';
    }
    // Tells it to end and waits; its exit status, or -1.
    int End() {
        if (process_ <= 0) return -1;
        close(control_);
        char buffer[256];
        for (ssize_t length; (length = read(errors_, buffer, sizeof buffer)) > 0;)
            errors.append(buffer, length);
        close(errors_);
        close(report_);
        int status = 0;
        waitpid(process_, &status, 0);
        process_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string errors;

  private:
    pid_t process_ = -1;
    int control_ = -1, report_ = -1, errors_ = -1;
};

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Two copies started at the same instant, in one folder or in two, many times over: every
// time exactly one runs, the other is refused with its line and status, and the running
// copy's log has one header and no word of the refusal.
TEST_F(EngineTest, OfTwoCopiesStartedAtOnceExactlyOneRuns) {
    constexpr int kRounds = 10;
    for (bool sameFolder : {true, false}) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE((sameFolder ? "one folder, round " : "two folders, round ") + std::to_string(round));
            std::string base =
                directory.path() + "/" + (sameFolder ? "same-" : "two-") + std::to_string(round);
            std::string folders[2] = {base, sameFolder ? base : base + "/other"};
            ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
            if (!sameFolder) {
                ASSERT_EQ(mkdir(folders[1].c_str(), 0700), 0);
            }
            HeldCopy first(folders[0], base), second(folders[1], base);
            first.Go();
            second.Go();
            bool runs[2] = {first.Runs(), second.Runs()};
            ASSERT_NE(runs[0], runs[1]) << (runs[0] ? "both copies run" : "neither copy runs");
            int statuses[2] = {first.End(), second.End()};
            int running = runs[0] ? 0 : 1;
            HeldCopy& refused = runs[0] ? second : first;
            EXPECT_EQ(statuses[running], 0);
            EXPECT_EQ(statuses[1 - running], 255);
            ExpectRefusalLine(refused.errors, base);
            std::string log = test_support::ReadFileBytes(folders[running] + "/Log.txt");
            EXPECT_EQ(CountOf(log, "Tavrel Ver3.06c"), 1u);
            EXPECT_EQ(CountOf(log, "二重起動はされていませんでした"), 1u);
            EXPECT_EQ(log.find("二重起動されています"), std::string::npos);
        }
    }
}

// A copy without a window (a game's server, say) makes no double-start check: a copy with a
// window started in the same folder while it runs is not refused.
TEST_F(EngineTest, ACopyWithoutAWindowKeepsNoOtherCopyFromStarting) {
    HeldCopy windowless(directory.path(), directory.path(), true);
    windowless.Go();
    ASSERT_TRUE(windowless.Runs());
    HeldCopy windowed(directory.path(), directory.path());
    windowed.Go();
    EXPECT_TRUE(windowed.Runs());
    EXPECT_EQ(windowed.End(), 0);
    EXPECT_EQ(windowed.errors.find("another copy"), std::string::npos) << windowed.errors;
    EXPECT_EQ(windowless.End(), 0);
}

TEST_F(EngineTest, FatalExitShutsDownAndEndsWithStatus255) {
    EXPECT_EQ(RunChild("--fatal-exit " + directory.path()), 255);
    std::string log = LogBytes();
    ExpectInOrder(
        log, {"致命的なエラーです\r\n", "ウインドウが破棄されようとしています\r\n", "Alloc memory dump\r\n"});
}

// A program that leaves main, or calls exit, with the engine still started ends with its own
// status, not a crash: the sound's threads stop before the exit handlers destroy what they mix.
// A crash at exit is a race with those threads, so each way is tried a few times.
TEST_F(EngineTest, AProgramThatEndsWithTheEngineStartedExitsCleanly) {
    for (const char* way : {"return", "exit"}) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(way) + " run " + std::to_string(run));
            const child_process::Result child = child_process::Run("--leave-started " + directory.path() + " " + way);
            EXPECT_EQ(child.status, 0) << child.errors;
            // a sanitizer's report need not change the status it ends with
            EXPECT_EQ(child.errors.find("Sanitizer"), std::string::npos) << child.errors;
        }
    }
}

// A test child whose check fails after it started the engine ends the engine as any run ends:
// its status and its line are the failure's, and its log is written to its end.
TEST_F(EngineTest, AChildWhoseCheckFailedEndsItsEngine) {
    const child_process::Result child = child_process::Run("--fail-when-started " + directory.path());
    EXPECT_EQ(child.status, 1);
    // (a sound library's complaints may come first, a sanitizer's summary of the suppressed
    // leaks after)
    EXPECT_NE(child.errors.find("child check failed: on purpose\n"), std::string::npos) << child.errors;
    ExpectInOrder(LogBytes(), {"ウインドウが破棄されようとしています\r\n", "Alloc memory dump\r\n"});
}

TEST_F(EngineTest, StartsAgainAfterTheEndAndKeepsRunning) {
    ASSERT_EQ(StartEngine(), 0);
    ASSERT_EQ(PollEngineMessages(), 0);
    ASSERT_EQ(EndEngine(), 0);

    ASSERT_EQ(StartEngine(), 0);
    EXPECT_EQ(WindowSystem.started, 1);
    EXPECT_EQ(GetQuitRequested(), 0);
    SetDrawTarget(BackScreen);
    platform::testing::CapturePresentedFrames(true);
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_EQ(PollEngineMessages(), 0) << "frame " << frame;
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        ASSERT_EQ(FillRectangle(0, 0, 32, 32, ToNativeColor(255, 0, 0)), 0);
        ASSERT_EQ(PresentFrame(), 0);
    }
    int width = 0, height = 0;
    std::vector<uint32_t> shown;
    ASSERT_TRUE(platform::testing::GetLastPresentedFrame(&width, &height, &shown));
    platform::testing::CapturePresentedFrames(false);
    ASSERT_EQ(width, 640);
    EXPECT_EQ(shown[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown[40] & 0xFFFFFF, 0u);
    EXPECT_EQ(EndEngine(), 0);

    ExpectEmptyLeakReport(LogBytes());
}

// The window system lost under the running engine: the process ends from inside the call that
// met the loss (its libraries cannot go on with a dead connection), with status 0 and the log
// written to its end.
TEST_F(EngineTest, ALostWindowSystemEndsTheProcessWithItsLogWritten) {
    const child_process::Result child = child_process::Run("--lose-window-system " + directory.path());
    EXPECT_EQ(child.status, 0) << child.errors;
    const std::string log = LogBytes();
    EXPECT_NE(log.find("The connection to the window system was lost: the run ends\r\n"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with("Ended without the window system\r\n")) << log;
}

// side by side with the other tests: each waits on an X server of its own
const bool kEngineOnXServerSideBySide = test_support::RunEachCaseInItsOwnProcess("EngineOnXServer");

// Another program destroys the engine's window (XDestroyWindow): that is the window's
// destruction, and the run ends as it does after a close, with no refusals on the error output,
// on the GPU device and on the software renderer.
TEST(EngineOnXServer, AWindowDestroyedByAnotherProgramEndsTheRun) {
    if (test_support::ReportedFromItsOwnProcess()) return;
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    for (const char* renderer : {"", " software"}) {
        SCOPED_TRACE(renderer);
        child_process::Result child =
            child_process::Run(std::string("--destroyed-from-outside") + renderer, server.Environment());
        EXPECT_EQ(child.status, 0) << child.errors;
        EXPECT_EQ(child.errors.find("refused"), std::string::npos) << child.errors;
    }
}

// A program that made its own window hands it to the engine: the engine works in it and
// gives it back at the end, whole and with its own procedure.
TEST(ForeignWindow, TheEngineStartsAndEndsInAWindowTheCallerMade) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    child_process::NativeWindow window(server.display());
    ASSERT_NE(window.id(), 0u);
    child_process::Result child =
        child_process::Run("--foreign-window " + std::to_string(window.id()), server.Environment());
    EXPECT_EQ(child.status, 0) << child.errors;
    EXPECT_TRUE(window.Exists());
}

constexpr uint32_t kCallerQuestion = platform::WM_USER + 41;

intptr_t CallerProcedure(platform::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == kCallerQuestion) return 99;
    return platform::DefaultWindowProcedure(window, message, wParam, lParam);
}

// A start that failed after the window system's start leaves the engine's procedure in the
// given window; the next try keeps the caller's procedure behind it instead of the engine's
// own (which would call itself for ever).
TEST(ForeignWindow, AStartAgainAfterAFailedOneKeepsTheCallersProcedure) {
    test_support::ScopedTempDirectory directory;
    platform::WindowClassDesc windowClass;
    windowClass.name = "caller's class";
    windowClass.procedure = CallerProcedure;
    ASSERT_TRUE(platform::RegisterWindowClass(windowClass));
    platform::WindowCreateDesc desc;
    desc.className = windowClass.name;
    desc.width = 640;
    desc.height = 480;
    platform::Window* window = platform::CreateWindow(desc);
    ASSERT_NE(window, nullptr);
    WindowSystem.foreignWindowMode = 1;
    WindowSystem.mainWindow = window;
    ChangeWindowMode(1);
    ASSERT_EQ(InitializeWindowSystem(), 0);  // the failed start got this far
    ASSERT_EQ(InitializeWindowSystem(), 0);  // the next try
    EXPECT_EQ(platform::SendWindowMessage(window, kCallerQuestion, 0, 0), 99);
    TerminateWindowSystem();
    EXPECT_EQ(platform::GetWindowProcedure(window), CallerProcedure);
    platform::DestroyWindow(window);
    platform::UnregisterWindowClass(windowClass.name);
    WindowSystem.foreignWindowMode = 0;
    WindowSystem.mainWindow = nullptr;
}

TEST(ForeignWindow, WithoutTheGivenWindowTheStartFails) {
    test_support::ScopedTempDirectory directory;
    WindowSystem.foreignWindowMode = 1;
    WindowSystem.mainWindow = nullptr;
    ChangeWindowMode(1);
    EXPECT_EQ(StartEngine(), -1);
    std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    EXPECT_NE(log.find("The window given to work in does not exist\r\n"), std::string::npos);
    WindowSystem.foreignWindowMode = 0;
}

TEST(Windowless, TheEngineRunsWithoutAWindowOfItsOwn) {
    test_support::ScopedTempDirectory directory;
    WindowSystem.windowless = 1;
    ChangeWindowMode(1);
    ASSERT_EQ(StartEngine(), 0);
    EXPECT_EQ(GetMainWindowHandle(), nullptr);
    EXPECT_FALSE(platform::IsScreenSaverAllowed());
    EXPECT_EQ(PollEngineMessages(), 0);
    EXPECT_EQ(EndEngine(), 0);
    EXPECT_TRUE(platform::IsScreenSaverAllowed());  // given back at the end all the same
    EXPECT_EQ(GetQuitRequested(), 1);
    std::string log = test_support::ReadFileBytes(directory.path() + "/Log.txt");
    EXPECT_EQ(log.find("ソフトの二重起動検査"), std::string::npos);
    EXPECT_EQ(log.find("ウインドウクラスを登録します"), std::string::npos);
    ExpectEmptyLeakReport(log);
}

// On an X server the windowless engine still draws with the GPU device, through a context
// on a pbuffer: the server gets no window, hidden or shown.
TEST(Windowless, OnAnXServerTheEngineDrawsAndMakesNoWindow) {
    child_process::XServer server;
    if (server.display().empty()) GTEST_SKIP() << "no virtual X server (Xvfb) to run on";
    // Without a session bus, the bus library would start one through dbus-launch where it is
    // installed, which makes a window of its own on the server.
    child_process::Result child =
        child_process::Run("--windowless", server.Environment() + " DBUS_SESSION_BUS_ADDRESS=disabled:");
    EXPECT_EQ(child.status, 0) << child.errors;
}

TEST(ApiLock, IsReentrantAndHandsOverInArrivalOrder) {
    AcquireApiLock();
    AcquireApiLock();
    EXPECT_EQ(ApiLock.recursionCount, 2);
    std::vector<int> order;
    std::mutex orderLock;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([i, &order, &orderLock] {
            AcquireApiLock();
            {
                std::lock_guard guard(orderLock);
                order.push_back(i);
            }
            ReleaseApiLock();
        });
        // each thread is queued before the next starts
        while (true) {
            platform::EnterReentrantLock(ApiLock.guard);
            int waiting = ApiLock.waiterCount;
            platform::LeaveReentrantLock(ApiLock.guard);
            if (waiting == i + 1) break;
            std::this_thread::yield();
        }
    }
    ReleaseApiLock();
    EXPECT_EQ(ApiLock.locked, 1);  // still held once
    ReleaseApiLock();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ApiLock.locked, 0);
    EXPECT_EQ(ApiLock.waiterCount, 0);
    RemoveApiLock();
}

}  // namespace

namespace child_process {

int RunWindowlessChild() {
    FailIfNotDoneWithin(60);
    test_support::ScopedTempDirectory directory;
    const int windowsBefore = CountTopLevelXWindows();
    if (windowsBefore < 0) return Fail("no connection to the X server");
    WindowSystem.windowless = 1;
    ChangeWindowMode(1);
    SetHardwareRenderingAllowed(1);
    if (StartEngine() != 0) return Fail("the engine did not start without a window");
    if (Screen.hardwareRendering != 1) return Fail("the engine draws without the GPU device");
    platform::testing::CapturePresentedFrames(true);
    SetDrawTarget(BackScreen);
    const bool drawn = FillAndPresentScreen(0x336699);
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    const bool presented = platform::testing::GetLastPresentedFrame(&width, &height, &pixels);
    platform::testing::CapturePresentedFrames(false);
    // The windowless context syncs its own connection once it has its pbuffer, and SDL's
    // connection makes windows only for SDL windows: with none of those, nothing is pending.
    const int sdlWindows = CountSdlWindows();
    const int windowsAfter = CountTopLevelXWindows();
    EndEngine();
    if (!drawn || !presented || width != 640 || height != 480) return Fail("no frame of 640 x 480 was presented");
    if ((pixels[240 * 640 + 320] & 0xFFFFFF) != 0x336699) return Fail("the frame does not show the fill");
    if (windowsAfter != windowsBefore) return Fail("the X server has a new window");
    if (sdlWindows != 0) return Fail("SDL made a window");
    return 0;
}

}  // namespace child_process
