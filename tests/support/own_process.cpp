#include "tests/support/own_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace test_support {

namespace {

// Names the file a case's own process writes what it found to.
constexpr char kReportVariable[] = "TAVREL_CASE_REPORT";
// ctest's limit for one case (tests/CMakeLists.txt): a case in a process of its own has as long
// as it has run alone
constexpr int kCaseSeconds = 900;

std::set<std::string>& Suites() {
    static std::set<std::string> suites;
    return suites;
}

bool Named(const testing::TestInfo& test) {
    const std::string_view suite = test.test_suite_name();
    return Suites().contains(std::string(suite.substr(suite.rfind('/') + 1)));  // (npos + 1 is 0)
}

std::string FullName(const testing::TestInfo& test) {
    return std::string(test.test_suite_name()) + "." + test.name();
}

// In a case's own process: the case's start and every result it reports go to the file, as
// records: a kind ("ran", or the result's type), a line and the lengths of a file name and a
// message, then those two.
class Reporter : public testing::EmptyTestEventListener {
  public:
    explicit Reporter(const char* path) : out_(path, std::ios::binary) {}
    void OnTestStart(const testing::TestInfo& test) override { Write("ran", -1, "", FullName(test)); }
    void OnTestPartResult(const testing::TestPartResult& result) override {
        Write(std::to_string(static_cast<int>(result.type())), result.line_number(),
              result.file_name() != nullptr ? result.file_name() : "", result.message());
    }

  private:
    void Write(const std::string& kind, int line, const std::string& file, const std::string& message) {
        out_ << kind << ' ' << line << ' ' << file.size() << ' ' << message.size() << '\n' << file << message;
        out_.flush();
    }
    std::ofstream out_;
};

struct Case {
    std::string name;    // as --gtest_filter names it
    std::string folder;  // its own
    child_process::Command command;
    bool wanted = false;  // its turn to report came
    bool started = false;
    // what its process left, once done
    bool done = false;
    bool timedOut = false;
    int status = -1;  // its wait status; -1 when it did not start
};

std::string HowItEnded(int status) {
    if (status == -1) return "could not be started";
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

// Its last part: enough to show a crash's report.
std::string Tail(const std::string& output) {
    constexpr size_t kMost = 16000;
    return output.size() > kMost ? "..." + output.substr(output.size() - kMost) : output;
}

// Reports here what the case's process found: its results as that process had them, or how
// the process ended when that alone tells of a fault (a crash, a hang, a failing exit after
// the case passed, as a leak check's).
void Replay(const Case& run) {
    std::istringstream records(ReadFileBytes(run.folder + "/report"));
    bool ran = false, failed = false;
    for (std::string kind; records >> kind;) {
        int line = -1;
        size_t fileSize = 0, messageSize = 0;
        records >> line >> fileSize >> messageSize;
        records.get();
        std::string file(fileSize, '\0'), message(messageSize, '\0');
        records.read(file.data(), static_cast<std::streamsize>(fileSize));
        records.read(message.data(), static_cast<std::streamsize>(messageSize));
        if (!records) break;
        if (kind == "ran") {
            ran = message == run.name;
            continue;
        }
        const auto type = static_cast<testing::TestPartResult::Type>(std::stoi(kind));
        failed = failed || type == testing::TestPartResult::kNonFatalFailure ||
                 type == testing::TestPartResult::kFatalFailure;
        GTEST_MESSAGE_AT_(file.empty() ? nullptr : file.c_str(), line, message.c_str(), type);
    }
    const std::string output = ReadFileBytes(run.folder + "/output");
    if (run.timedOut) {
        ADD_FAILURE() << "its own process did not end within " << kCaseSeconds << " s; its output:\n"
                      << Tail(output);
    } else if (!ran) {
        ADD_FAILURE() << "its own process did not run it (it " << HowItEnded(run.status) << "); its output:\n"
                      << Tail(output);
    } else if (!failed && !(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)) {
        ADD_FAILURE() << "its own process " << HowItEnded(run.status) << "; its output:\n" << Tail(output);
    }
}

// The runs of one round: started together at its start, each case's taken at its turn.
class Rounds : public testing::EmptyTestEventListener {
  public:
    void OnTestIterationStart(const testing::UnitTest& unit, int) override {
        Finish();
        std::vector<const testing::TestInfo*> tests;
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const testing::TestSuite& suite = *unit.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j) {
                const testing::TestInfo& test = *suite.GetTestInfo(j);
                if (test.should_run() && Named(test)) tests.push_back(&test);
            }
        }
        if (tests.size() < 2) return;  // a case alone runs in place
        // every command made here, on the thread that runs the tests (they change the
        // environment as they go), before any run starts
        const std::string flags =
            " --gtest_repeat=1" +
            std::string(GTEST_FLAG_GET(also_run_disabled_tests) ? " --gtest_also_run_disabled_tests" : "");
        cases_.resize(tests.size());
        for (size_t i = 0; i < tests.size(); ++i) {
            Case& run = cases_[i];
            run.name = FullName(*tests[i]);
            std::string folder = (std::filesystem::temp_directory_path() / "tavrel-case-XXXXXX").string();
            if (mkdtemp(folder.data()) == nullptr) continue;  // it does not start: its case fails
            run.folder = folder;
            run.command = child_process::ThisProgram("--gtest_filter=" + run.name + flags,
                                                     "XDG_RUNTIME_DIR=" + folder + " " + kReportVariable + "=" +
                                                         folder + "/report");
        }
        // one a core: a case mostly waits on its X server and window manager, but more at once
        // stretch the waits of window managers that are slow under load past what a person waits
        const size_t workers = std::min<size_t>(cases_.size(), std::max(1u, std::thread::hardware_concurrency()));
        for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
    }
    void OnTestIterationEnd(const testing::UnitTest&, int) override { Finish(); }

    bool Report() {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        const auto run = std::find_if(cases_.begin(), cases_.end(),
                                      [&](const Case& run) { return test != nullptr && run.name == FullName(*test); });
        if (run == cases_.end()) return false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            run->wanted = true;
            doneChanged_.wait(lock, [&] { return run->done; });
        }
        Replay(*run);
        return true;
    }

  private:
    // The next case to start: one whose turn has come first (the round may be shuffled), else
    // the first not started.
    Case* Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        Case* next = nullptr;
        for (Case& run : cases_) {
            if (run.started) continue;
            if (next == nullptr || (run.wanted && !next->wanted)) next = &run;
        }
        if (next != nullptr) next->started = true;
        return next;
    }
    void Work() {
        while (Case* taken = Take()) {
            Case& run = *taken;
            int status = -1;
            bool timedOut = false;
            if (!run.folder.empty()) {
                const int output =
                    open((run.folder + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                const pid_t process = child_process::Start(run.command, output, output, run.folder);
                if (output >= 0) close(output);
                if (process > 0) {
                    timedOut = !child_process::WaitUntil(
                        [&] { return waitpid(process, &status, WNOHANG) == process; }, kCaseSeconds, 20000);
                    if (timedOut) {
                        kill(process, SIGKILL);
                        waitpid(process, &status, 0);
                    }
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                run.status = status;
                run.timedOut = timedOut;
                run.done = true;
            }
            doneChanged_.notify_all();
        }
    }
    // Waits for the round's runs and removes their folders.
    void Finish() {
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
        std::error_code ignored;
        for (const Case& run : cases_) {
            if (!run.folder.empty()) std::filesystem::remove_all(run.folder, ignored);
        }
        cases_.clear();
    }

    std::vector<Case> cases_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable doneChanged_;
};

Rounds* rounds = nullptr;

}  // namespace

bool RunEachCaseInItsOwnProcess(const char* suite) {
    Suites().insert(suite);
    static const bool installed = [] {
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        if (const char* path = std::getenv(kReportVariable)) {
            listeners.Append(new Reporter(path));
            // the case's own children (the same program again) report nothing there
            unsetenv(kReportVariable);
        } else {
            listeners.Append(rounds = new Rounds);
        }
        return true;
    }();
    return installed;
}

bool ReportedFromItsOwnProcess() {
    return rounds != nullptr && rounds->Report();
}

}  // namespace test_support
