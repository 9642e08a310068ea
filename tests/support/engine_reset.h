// Every test starts from the state of a fresh process: the engine not running, its records
// at their start-of-process values and the platform's test surfaces back to the real system.
// The engine keeps its state in global records (settings made before start-up even live
// across StartEngine and EndEngine by design), so without this a test would see what the
// previous one in the same process left behind.
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <type_traits>

namespace test_support {

namespace detail {
void AddSnapshot(std::function<void()> take);
void AddRestorer(std::function<void()> restore);
template <typename Record>
void Assign(Record& to, const Record& from) {
    if constexpr (std::is_array_v<Record>) {
        std::copy(std::begin(from), std::end(from), std::begin(to));
    } else {
        to = from;
    }
}
}  // namespace detail

// Ends what still runs and puts the records back. Called before every test.
void ResetEngineState();

// Puts the record back to the values it had when the reset was installed (or now, when it
// already was) before every test. For the records of the layers above the engine (the
// game's); the engine's own are listed by the reset itself. Named before main, it returns a
// value to keep in a namespace-scope constant. Records may be too large for the stack, so
// the copy lives on the heap.
template <typename Record>
bool RestoreBeforeEachTest(Record& live) {
    struct Copy {
        Record value;
    };
    detail::AddSnapshot([&live] {
        auto copy = std::make_shared<Copy>();
        detail::Assign(copy->value, live);
        detail::AddRestorer([&live, copy] { detail::Assign(live, copy->value); });
    });
    return true;
}

// Registers ResetEngineState to run before every test of this process, and a leak check
// after each: a test that ends with the engine ended fails when engine blocks it allocated
// are still allocated. The shared main of the test binaries calls it; a folder with its own
// main calls it after InitGoogleTest.
void InstallEngineReset();

}  // namespace test_support
