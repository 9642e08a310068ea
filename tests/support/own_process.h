// Cases that run each in a process of their own, side by side. Run as one process (shuffled and
// repeated, as CI runs every test binary), the binary starts, at the start of each round, one
// process per case of the named suites that will run, twice as many at a time as the machine
// has cores, and each case then reports here what its own process found: its failures and skips
// with their places and messages, or how that process ended when it ended otherwise. A case run
// alone (as ctest runs each) runs in place, so the verdict and the messages are the same
// either way. Each case's process has a folder of its own as its working folder and its
// XDG_RUNTIME_DIR (the engine's running-copy lock).
#pragma once

namespace test_support {

// Names a test suite (without an instantiation's prefix) whose cases run so. Named before main,
// it returns a value to keep in a namespace-scope constant.
bool RunEachCaseInItsOwnProcess(const char* suite);

// The first statement of such a case: true when the case ran in its own process and what that
// found was reported here (the case then returns at once); false when it runs here.
bool ReportedFromItsOwnProcess();

}  // namespace test_support
