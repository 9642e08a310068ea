// The rounds every benchmark runs its sides in, so that a side that does its work once and
// skips it later, keeps a memo or works on another thread stops its benchmark instead of
// printing a figure:
//
// - Before every round, outside the timed calls, the benchmark spoils what each side leaves its
//   result in (a target filled with what no right result holds), or the round's input is one
//   never seen before in the process: the round's number written into the picture, the sound
//   or the text, where a memo could key on the input. No round starts from its own answer.
// - The first round is untimed and checked; so are one timed round chosen at random and the
//   last, each side's whole result against what it must be.
// - In the checked rounds each side's call is measured on the process's processor clock beside
//   the calling thread's: a side whose calls leave threads running, spend their processor time
//   on other threads, or whose work goes on on other threads after they return, stops. Where
//   every side is meant to work on the calling thread alone, so does a process that spent much
//   processor time on other threads over the timed rounds.
//
// No <chrono> here: the font benchmark, compiled for Shift-JIS literals, cannot include it.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace bench {

// Seconds on one of clock_gettime's clocks.
inline double ClockSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double WallSeconds() {
    return ClockSeconds(CLOCK_MONOTONIC);
}

// The wall clock, and the processor time of the whole process (all its threads) and of the
// calling thread.
struct Clocks {
    double wall = 0.0, process = 0.0, thread = 0.0;
    // The wall time between the reading of the process's clock and the thread's, in which the
    // calling thread's own time counts on one and not the other (reading a clock is a system
    // call, which a virtual machine may stretch to tens of microseconds).
    double slack = 0.0;

    // The process's clock is read outside the thread's at both ends, so that the process's time
    // between a Start and an End spans the thread's.
    static Clocks Start() {
        Clocks now;
        now.wall = WallSeconds();
        now.process = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        now.thread = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
        now.slack = WallSeconds() - now.wall;
        return now;
    }
    static Clocks End() {
        Clocks now;
        const double before = WallSeconds();
        now.thread = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
        now.process = ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        now.wall = WallSeconds();
        now.slack = now.wall - before;
        return now;
    }
    Clocks Since(const Clocks& start) const {
        return {wall - start.wall, process - start.process, thread - start.thread, slack + start.slack};
    }
    // The processor time the process's other threads spent, at least.
    double OnOtherThreads() const { return std::max(0.0, process - thread - slack); }
};

// The processor time of each thread of the process but the calling one, by thread id.
using ThreadTimes = std::vector<std::pair<long, double>>;

inline ThreadTimes OtherThreadTimes() {
    ThreadTimes times;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return times;
    const long self = syscall(SYS_gettid);
    while (const dirent* entry = readdir(tasks)) {
        const long id = std::strtol(entry->d_name, nullptr, 10);
        if (id <= 0 || id == self) continue;
        // the clock of another thread of the process, as the kernel numbers it
        const clockid_t clock = static_cast<clockid_t>((~id << 3) | 6);
        timespec spent{};
        if (clock_gettime(clock, &spent) == 0)
            times.emplace_back(id,
                               static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) * 1e-9);
    }
    closedir(tasks);
    return times;
}

// Whether a thread of the process other than the calling one is running or waiting for a
// processor (state R in its stat line; the name before it is in parentheses and may hold any).
inline bool OtherThreadRunnable() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    const long self = syscall(SYS_gettid);
    bool runnable = false;
    while (const dirent* entry = readdir(tasks)) {
        const long id = std::strtol(entry->d_name, nullptr, 10);
        if (id <= 0 || id == self) continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
        FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr) continue;  // gone meanwhile
        char line[512];
        const size_t size = std::fread(line, 1, sizeof line - 1, file);
        std::fclose(file);
        line[size] = '\0';
        const char* nameEnd = std::strrchr(line, ')');
        if (nameEnd != nullptr && nameEnd[1] == ' ' && nameEnd[2] == 'R') {
            runnable = true;
            break;
        }
    }
    closedir(tasks);
    return runnable;
}

// Reads a byte of every cache line of the bytes, so that a round's input is in the caches as the
// round before left it there: a spoil that writes a target pushes the input out of them, and
// the side that runs first would read it from memory where the others find it read.
inline void TouchBytes(const void* bytes, size_t size) {
    const auto* at = static_cast<const volatile unsigned char*>(bytes);
    unsigned char sum = 0;
    for (size_t i = 0; i < size; i += 64) sum = static_cast<unsigned char>(sum + at[i]);
    benchmark::DoNotOptimize(sum);
}

inline std::string Milliseconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000.0);
    return text;
}

// Whether a side's work may go on threads other than the caller's, as long as it is done when its
// call returns: a GL implementation draws on threads of its own, the engine reads an archive on
// a file thread of its own.
enum class Threads { kCallerOnly, kOwnToo };

struct Side {
    std::string name;
    Threads threads = Threads::kCallerOnly;
    Side(const char* name, Threads threads = Threads::kCallerOnly) : name(name), threads(threads) {}
    Side(std::string name, Threads threads = Threads::kCallerOnly)
        : name(std::move(name)), threads(threads) {}
};

struct Round {
    // Never the same twice in the process: what a round writes into its input.
    uint64_t number = 0;
    bool timed = false;    // false for the first round
    bool checked = false;  // its results are checked after it
    bool last = false;
    // Before a checked timed round of frames, how many frames to run untimed first, so that the
    // checked frames' presents fall on either parity of a window's count (0 or 1).
    int leadFrames = 0;
};

// For rounds that spoil their target or write the round's number into their input themselves,
// in the timed call, as it costs less than pausing the clock would (a few stores), or whose
// input moves on by itself (the frames of a window, each unlike the one before): nothing is
// done before them untimed.
struct InTheRound {
    void operator()(const Round&) const {}
};

// For rounds too short to pause the clock around each and whose result nothing before them
// could spoil (an empty queue's take, a poll): give(round) hands the side, untimed, something
// it must take in the next checked round (a key from the window system).
template <typename Give>
struct BeforeTheChecked {
    Give give;
};
template <typename Give>
BeforeTheChecked(Give) -> BeforeTheChecked<Give>;

template <typename Spoil>
constexpr bool kSpoilsEveryRound = !std::is_same_v<std::decay_t<Spoil>, InTheRound>;
template <typename Give>
constexpr bool kSpoilsEveryRound<BeforeTheChecked<Give>> = false;

class TimedRounds {
  public:
    TimedRounds(benchmark::State& state, std::vector<Side> sides)
        : state_(state), sides_(std::move(sides)), faults_(sides_.size()) {}

    // Runs the rounds: the first untimed, then the benchmark's timed loop. Before each round
    // spoil(round) (untimed), then play(round), the round's work: the timed loop times it,
    // and a side-by-side benchmark times each side's call in it (SideBySide); play calls each
    // side's work through Call. After the checked rounds check(round) (untimed) says what was
    // wrong through Check. False, with the benchmark stopped on an error naming the sides and
    // what was wrong, once anything was.
    template <typename Spoil, typename Play, typename CheckRound>
    bool Run(Spoil&& spoil, Play&& play, CheckRound&& check) {
        measureEveryCall_ = kSpoilsEveryRound<std::decay_t<Spoil>>;
        const ThreadTimes background = OtherThreadTimes();
        // whether the threads there before the rounds work on their own while nothing is asked of
        // them (the game streams its music, an engine just started opens its sound): what they do
        // during a side's call is then no one's, and after it the side's only beyond what they
        // may do meanwhile
        const timespec quiet{0, 30 * 1000 * 1000};
        nanosleep(&quiet, nullptr);
        const ThreadTimes rested = OtherThreadTimes();
        double restless = 0.0;
        for (const auto& [id, seconds] : rested) restless += std::max(0.0, seconds - TimeOf(background, id));
        backgroundNoise_ = restless > kNoise ? std::max(kBackgroundWork, 2 * restless) : 0.0;
        const Clocks start = Clocks::Start();
        round_ = {NextRoundNumber(), false, true, false, 0};
        SpoilBefore(spoil);
        play(round_);
        check(round_);
        if (!Right()) return Stopped();
        const benchmark::IterationCount rounds = state_.max_iterations;
        std::mt19937_64& random = Random();
        const benchmark::IterationCount chosen =
            rounds > 1 ? std::uniform_int_distribution<benchmark::IterationCount>(0, rounds - 2)(random)
                       : rounds - 1;
        const int chosenLeads = static_cast<int>(random() % 2);
        benchmark::IterationCount i = 0;
        inLoop_ = true;
        for (auto _ : state_) {
            if (!Right()) continue;  // the clock is not to be touched once a fault was found
            const bool last = i == rounds - 1;
            round_ = {NextRoundNumber(), true, i == chosen || last, last,
                      last ? 1 - chosenLeads : chosenLeads};
            ++i;
            SpoilBefore(spoil);
            play(round_);
            if (round_.checked) {
                state_.PauseTiming();
                check(round_);
                state_.ResumeTiming();
            }
        }
        inLoop_ = false;
        if (Right()) {
            const Clocks end = Clocks::End();
            JudgeTheWholeRun(end.Since(start), rested, OtherThreadTimes());
        }
        return Stopped();
    }

    // A side's call in a round (work: its work alone). In checked rounds the call is measured on
    // the processor clocks, untimed, and judged: on the calling thread alone, unless the side may
    // use threads of its own; no threads left running; nothing going on after it returned. Where
    // the rounds pause the clock anyway, every call is measured so, untimed, and the checked ones
    // alone judged: a checked round comes no later after the round before than any other, which
    // a side that skips a call coming soon after the one before would tell by.
    template <typename Work>
    void Call(size_t side, Work&& work) {
        if (!round_.checked && !measureEveryCall_) {
            work();
            return;
        }
        Pause();
        const ThreadTimes threadsBefore = OtherThreadTimes();
        const Clocks start = Clocks::Start();
        Resume();
        work();
        Pause();
        // each thread's clock is read outside the process's at both ends of a window: what the
        // threads read spent within it is not less than they spent in the process's window
        const Clocks end = Clocks::End();
        const ThreadTimes threadsAfter = OtherThreadTimes();
        if (!round_.checked) return Resume();
        const Clocks returned = Clocks::Start();
        const Clocks rest = OtherThreadsRest(returned);
        const ThreadTimes threadsRested = OtherThreadTimes();
        for (const auto& [id, seconds] : threadsAfter) {
            if (Has(threadsBefore, id)) continue;
            owners_.emplace_back(id, side);
            if (sides_[side].threads == Threads::kCallerOnly)
                Check(side, "its call left a thread of its own running");
        }
        const Spent during = Split(side, end.Since(start), threadsBefore, threadsAfter);
        const Spent after = Split(side, rest.Since(returned), threadsAfter, threadsRested);
        JudgeCall(side, end.Since(start).process, during, after);
        Resume();
    }

    // Notes what was wrong with a side's result in the current round, when anything was ("" for
    // nothing); a side keeps its first fault.
    void Check(size_t side, const std::string& fault) {
        if (fault.empty() || !faults_[side].empty()) return;
        faults_[side] = InWhichRound() + fault;
    }
    bool Right(size_t side) const { return faults_[side].empty(); }
    bool Right() const {
        return std::all_of(faults_.begin(), faults_.end(), [](const std::string& f) { return f.empty(); });
    }

    const Round& CurrentRound() const { return round_; }
    const std::string& Name(size_t side) const { return sides_[side].name; }
    size_t Count() const { return sides_.size(); }
    benchmark::State& State() { return state_; }

    // Pauses and resumes the benchmark's clock where it runs (the timed loop's rounds, not the
    // first), for work inside a round that is not to be timed.
    void Pause() {
        if (inLoop_) state_.PauseTiming();
    }
    void Resume() {
        if (inLoop_) state_.ResumeTiming();
    }

  private:
    // A call that leaves less than this on threads of its own, during it or after it, is not
    // judged for it: a thread that wakes and sleeps again costs some microseconds.
    static constexpr double kNoise = 20e-6;
    // Nor for less than half its own time on the threads that were there before the rounds, or,
    // where they work on their own now and then, than this or twice what they did in a wait.
    static constexpr double kBackgroundWork = 2e-3;

    // What is done before the current round, untimed.
    template <typename Spoil>
    void SpoilBefore(Spoil& spoil) {
        if constexpr (kSpoilsEveryRound<std::decay_t<Spoil>>) {
            Pause();
            spoil(round_);
            Resume();
        } else if constexpr (!std::is_same_v<std::decay_t<Spoil>, InTheRound>) {
            if (!round_.checked) return;
            Pause();
            spoil.give(round_);
            Resume();
        }
    }

    static uint64_t NextRoundNumber() {
        static uint64_t next = 1;
        return next++;
    }
    static std::mt19937_64& Random() {
        static std::mt19937_64 random{std::random_device{}()};
        return random;
    }

    std::string InWhichRound() const {
        if (!round_.timed) return "";
        if (round_.last) return "the last timed round: ";
        return "a timed round chosen at random: ";
    }

    // The clocks once the process's other threads have rested: read over short waits from the
    // given reading on until a wait in which they spent almost nothing and after which none of
    // them is waiting for a processor (for at most 100 waits, 50 ms on a quiet machine). On a
    // busy machine a thread the call left work to may not have run at all in a wait: it has
    // not rested, it has yet to start.
    static Clocks OtherThreadsRest(Clocks from) {
        for (int wait = 0; wait < 100; ++wait) {
            const timespec pause{0, 500 * 1000};
            nanosleep(&pause, nullptr);
            const Clocks now = Clocks::End();
            const bool rested = now.Since(from).OnOtherThreads() < kNoise / 4 && !OtherThreadRunnable();
            from = now;
            if (rested) break;
        }
        return from;
    }

    static bool Has(const ThreadTimes& times, long id) {
        return std::any_of(times.begin(), times.end(), [id](const auto& entry) { return entry.first == id; });
    }
    // A thread's time in a reading of them (0 when it was not there).
    static double TimeOf(const ThreadTimes& times, long id) {
        for (const auto& [each, seconds] : times)
            if (each == id) return seconds;
        return 0.0;
    }

    // What other threads spent while a side's call ran or after it: on threads of the side's own
    // (that came during one of its calls, or that came and went: a thread gone is no longer
    // read, and what the process's clock has beyond the threads read was theirs), and on the
    // threads that were there before the rounds (a GL implementation's, the game's music).
    struct Spent {
        double own = 0.0, others = 0.0;
    };

    Spent Split(size_t side, const Clocks& clocks, const ThreadTimes& from, const ThreadTimes& to) const {
        Spent spent;
        double read = 0.0;
        for (const auto& [id, seconds] : to) {
            const double delta = std::max(0.0, seconds - TimeOf(from, id));
            read += delta;
            const auto owner = std::find_if(owners_.begin(), owners_.end(), [id](const auto& o) { return o.first == id; });
            if (owner == owners_.end())
                spent.others += delta;
            else if (owner->second == side)
                spent.own += delta;
        }
        spent.own += std::max(0.0, clocks.OnOtherThreads() - read);
        return spent;
    }

    // call: the processor time the side's call took; during and after: what other threads spent
    // while it ran and after it returned.
    void JudgeCall(size_t side, double call, const Spent& during, const Spent& after) {
        const bool callerOnly = sides_[side].threads == Threads::kCallerOnly;
        const double others = std::max({kNoise, backgroundNoise_, 0.5 * call});
        const std::string took = " (its call took " + Milliseconds(call) + ")";
        if (callerOnly && during.own > std::max(kNoise, 0.1 * call)) {
            Check(side, Milliseconds(during.own) + " of processor time went on threads of its own during its call" + took);
        } else if (callerOnly && backgroundNoise_ == 0.0 && during.others > others) {
            Check(side, Milliseconds(during.others) + " of processor time went on other threads during its call" + took);
        } else if (after.own > std::max(kNoise, 0.05 * call) || after.others > others) {
            Check(side, "its work went on on other threads for " + Milliseconds(after.own + after.others) +
                            " of processor time after its call returned" + took);
        }
    }

    // What the checked calls cannot see, where every side works on the calling thread alone:
    // threads left by the rounds, and processor time that went on threads other than those
    // there before them (the background's), between the checked calls.
    void JudgeTheWholeRun(const Clocks& run, const ThreadTimes& background, const ThreadTimes& end) {
        if (std::any_of(sides_.begin(), sides_.end(),
                        [](const Side& s) { return s.threads != Threads::kCallerOnly; }))
            return;
        double backgroundSpent = 0.0;
        for (const auto& [id, seconds] : end)
            if (Has(background, id)) backgroundSpent += std::max(0.0, seconds - TimeOf(background, id));
        const double elsewhere = std::max(0.0, run.OnOtherThreads() - backgroundSpent);
        std::string fault;
        if (end.size() > background.size()) {
            fault = "they left " + std::to_string(end.size() - background.size()) + " more thread(s) running";
        } else if (elsewhere > std::max(1e-3, 0.1 * run.thread)) {
            fault = Milliseconds(elsewhere) + " of processor time went on threads of theirs beside the " +
                    Milliseconds(run.thread) + " of the rounds' own";
        }
        if (fault.empty()) return;
        std::string names;
        for (const Side& side : sides_) names += (names.empty() ? "" : " or ") + side.name;
        whole_ = "the rounds of " + names + ": " + fault;
    }

    // False, with the benchmark stopped on an error naming every side whose result had a fault
    // and what it was, once any had.
    bool Stopped() {
        std::string error = whole_;
        for (size_t side = 0; side < sides_.size(); ++side) {
            if (!faults_[side].empty())
                error += (error.empty() ? "" : "; ") + sides_[side].name + ": " + faults_[side];
        }
        if (error.empty()) return true;
        state_.SkipWithError(error.c_str());
        return false;
    }

    benchmark::State& state_;
    std::vector<Side> sides_;
    std::vector<std::string> faults_;
    std::string whole_;
    // The threads that came during a side's call, and whose they are.
    std::vector<std::pair<long, size_t>> owners_;
    // What the threads there before the rounds may do after a side's call on their own; 0 where
    // they rest while nothing is asked of them.
    double backgroundNoise_ = 0.0;
    Round round_;
    bool inLoop_ = false;
    bool measureEveryCall_ = false;
};

// The rounds of a benchmark of one side, whose call the timed loop times: before each round
// spoil(round), untimed (or InTheRound, or BeforeTheChecked); work(round); after the checked rounds,
// fault(round):
// "" when its result is right, else what was wrong. False, with the benchmark stopped naming
// the side, when anything was. Where the spoiling pauses the clock, the work's own wall time is
// given as each round's manual time too: a benchmark registered with UseManualTime reports it
// without what pausing the clock costs (microseconds a round, on a virtual machine).
template <typename Spoil, typename Work, typename Fault>
bool TimeRounds(benchmark::State& state, const Side& side, Spoil&& spoil, Work&& work, Fault&& fault) {
    constexpr bool kSpoils = kSpoilsEveryRound<std::decay_t<Spoil>>;
    TimedRounds rounds(state, {side});
    return rounds.Run(
        spoil,
        [&](const Round& round) {
            if constexpr (kSpoils) {
                double wall = 0.0;
                rounds.Call(0, [&] {
                    const double start = WallSeconds();
                    work(round);
                    wall = WallSeconds() - start;
                });
                if (round.timed) state.SetIterationTime(wall);
            } else {
                rounds.Call(0, [&] { work(round); });
            }
        },
        [&](const Round& round) { rounds.Check(0, fault(round)); });
}

// False, with the benchmark stopped on an error naming the side, when there is a fault.
inline bool Passed(benchmark::State& state, const std::string& side, const std::string& fault) {
    if (fault.empty()) return true;
    state.SkipWithError((side + ": " + fault).c_str());
    return false;
}

}  // namespace bench
