// Kernel services the engine uses: clocks, sleep, debugger output, locks and events,
// code pages, processor and memory information, the OS version, the single-instance
// lock and the resources linked into the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// ---- Clocks and sleep

// Milliseconds of a monotonic clock, 32 bits wide; wraps like the system tick count.
uint32_t GetTickMilliseconds();

// The performance-counter pair: a monotonic counter and its ticks per second.
int64_t GetPerformanceCounter();
int64_t GetPerformanceFrequency();

// The finest period the millisecond clock and sleeps keep, in milliseconds.
uint32_t GetTimerMinimumPeriod();

void SleepMilliseconds(uint32_t milliseconds);

// ---- Debugger output

// Debugger output goes to standard error, and only when switched on
// (off by default, so normal runs stay quiet).
void SetDebugOutputEnabled(bool enabled);
void WriteDebugOutput(const char* text);

// ---- Writes for an end that may run from a signal handler

// Plain system calls: nothing is allocated and no lock is taken, so that they work while
// another thread is stopped holding the allocator's or a stream's lock.
// Appends the bytes to the file at the system path; false when it could not be opened or
// written whole.
bool AppendToFileSignalSafe(const char* systemPath, const char* bytes, size_t length);
// The text to standard error.
void WriteErrorOutputSignalSafe(const char* text);
// The text to the debugger output, when it is switched on.
void WriteDebugOutputSignalSafe(const char* text);

// ---- Threads, re-entrant locks and manual-reset events

// A number for the calling thread, never 0 and never 0xFFFFFFFF.
uint32_t GetCurrentThreadNumber();

// A lock its owner may enter again; each Enter needs one Leave.
struct ReentrantLock;
ReentrantLock* CreateReentrantLock();
void DestroyReentrantLock(ReentrantLock* lock);
void EnterReentrantLock(ReentrantLock* lock);
bool TryEnterReentrantLock(ReentrantLock* lock);
void LeaveReentrantLock(ReentrantLock* lock);

// An event that stays signalled until reset; every waiter wakes while it is set.
struct ManualResetEvent;
constexpr uint32_t kWaitForever = 0xFFFFFFFF;
ManualResetEvent* CreateManualResetEvent(bool signalled);
void DestroyManualResetEvent(ManualResetEvent* event);
void SignalEvent(ManualResetEvent* event);
void ResetEvent(ManualResetEvent* event);
// true when the event was signalled within the time (kWaitForever: no limit).
bool WaitForEvent(ManualResetEvent* event, uint32_t milliseconds);

// ---- Code pages

// The OEM and ANSI code pages of this system: Japanese (932) both.
int GetOemCodePage();
int GetAnsiCodePage();

// Code page numbers: 932 Japanese, 936 simplified Chinese, 949 Korean,
// 950 traditional Chinese, 1252 Western, 65001 UTF-8.
// Converts text of a code page to UTF-8 and back. Bytes that do not convert become '?'.
// An unknown code page converts nothing and returns false.
bool CodePageToUtf8(int codePage, std::string_view text, std::string* utf8);
bool Utf8ToCodePage(int codePage, std::string_view utf8, std::string* text);
// The same, into a fixed buffer: at most capacity - 1 bytes and a terminator, never cutting
// a character in two; returns the length written, or -1 when nothing could be converted.
int CodePageToUtf8(int codePage, std::string_view text, char* buffer, size_t capacity);
int Utf8ToCodePage(int codePage, std::string_view utf8, char* buffer, size_t capacity);
// An engine path (code page 932, '\\' or '/' between names) as the file system takes it: UTF-8
// with '/'. The conversion comes first, so that a double-byte character whose second byte is
// '\\' stays whole.
std::string SystemPathOf(std::string_view enginePath);
// Unicode code points of text in a code page (for glyph look-ups).
bool CodePageToCodePoints(int codePage, std::string_view text, std::u32string* codePoints);

// ---- Processor

struct ProcessorInfo {
    bool hasIdentification = false;  // the processor identification instruction exists
    uint32_t highestLeaf = 0;
    uint32_t highestExtendedLeaf = 0;
    char vendor[13] = {};              // leaf 0, 12 characters
    char name[49] = {};                // leaves 0x80000002-4, empty when absent
    uint32_t featureFlags = 0;         // leaf 1, the feature word (EDX)
    bool hasTimeStampCounter = false;  // bit 4
    bool hasMmx = false;               // bit 23
    bool hasSse = false;               // bit 25
    bool hasSse2 = false;              // bit 26
};
ProcessorInfo QueryProcessorInfo();

// The processor's time-stamp counter; 0 where it does not exist.
uint64_t ReadTimeStampCounter();

int GetLogicalProcessorCount();

// ---- Memory

struct MemoryStatus {
    uint64_t totalPhysical = 0;
    uint64_t availablePhysical = 0;
};
bool QueryMemoryStatus(MemoryStatus* status);

// ---- OS version

// The engine branches on one fixed code: 265, so the paths of the newest system it
// knows are the ones taken. The texts describe the Linux kernel actually running.
constexpr int kOsVersionCode = 265;
struct OsVersion {
    int code = kOsVersionCode;
    char name[96] = {};     // "Linux" and the kernel release
    int buildNumber = 0;    // the kernel's build counter
    char detail[128] = {};  // the machine type
};
OsVersion QueryOsVersion();

// ---- Single instance

// A per-user lock named after a window class, held by the copy that runs, so that another
// process sees it. The class name is code page 932 text.
struct InstanceLock;
// nullptr when another holder (this process or another) has it.
InstanceLock* AcquireInstanceLock(const char* className);
void ReleaseInstanceLock(InstanceLock* lock);
// true while any process holds the lock of that class.
bool IsInstanceLockHeld(const char* className);
// The folder that holds the locks (the session's runtime folder, or one of this user's
// under /tmp), for messages.
std::string GetInstanceLockFolder();

// ---- Resources linked into the program (see tools/rescomp)

// A resource type or name: an integer identifier or a text.
struct ResourceKey {
    ResourceKey(int id) : id(id) {}
    ResourceKey(const char* text) : text(text) {}
    int id = 0;
    const char* text = nullptr;
};

// One row of a table made by the resource compiler.
struct ResourceEntry {
    const char* type;  // type name, as written in the list
    int id;            // integer identifier, or -1 when the resource has a name
    const char* name;  // the name, or nullptr
    const unsigned char* data;
    size_t size;
};

// Called by the generated table before main; the rows must live for the whole process.
void RegisterResourceTable(const ResourceEntry* entries, size_t count);

// The four steps of reading a resource. Type and name match without regard to case;
// a text "#123" names the integer identifier 123. Each step fails with nullptr or 0.
const ResourceEntry* FindResourceEntry(ResourceKey name, ResourceKey type);
size_t GetResourceSize(const ResourceEntry* entry);
const void* LoadResourceData(const ResourceEntry* entry);
const void* LockResourceData(const void* loaded);

}  // namespace platform
