#include "platform/os/os.h"

namespace platform {

uint32_t GetTimerMinimumPeriod() { return 1; }
uint32_t GetCurrentThreadNumber() { return 1; }  // not yet built
ReentrantLock* CreateReentrantLock() { return nullptr; }  // not yet built
void DestroyReentrantLock(ReentrantLock*) {}  // not yet built
void EnterReentrantLock(ReentrantLock*) {}  // not yet built
bool TryEnterReentrantLock(ReentrantLock*) { return true; }  // not yet built
void LeaveReentrantLock(ReentrantLock*) {}  // not yet built
ManualResetEvent* CreateManualResetEvent(bool) { return nullptr; }  // not yet built
void DestroyManualResetEvent(ManualResetEvent*) {}  // not yet built
void SignalEvent(ManualResetEvent*) {}  // not yet built
void ResetEvent(ManualResetEvent*) {}  // not yet built
bool WaitForEvent(ManualResetEvent*, uint32_t) { return true; }  // not yet built
int GetOemCodePage() { return 932; }
int GetAnsiCodePage() { return 932; }
bool CodePageToUtf8(int, std::string_view text, std::string* utf8) { *utf8 = std::string(text); return true; }  // not yet built
bool Utf8ToCodePage(int, std::string_view utf8, std::string* text) { *text = std::string(utf8); return true; }  // not yet built
int CodePageToUtf8(int, std::string_view, char*, size_t) { return -1; }  // not yet built
int Utf8ToCodePage(int, std::string_view, char*, size_t) { return -1; }  // not yet built
bool CodePageToCodePoints(int, std::string_view, std::u32string*) { return false; }  // not yet built
ProcessorInfo QueryProcessorInfo() { return {}; }  // not yet built
uint64_t ReadTimeStampCounter() { return 0; }  // not yet built
int GetLogicalProcessorCount() { return 1; }  // not yet built
bool QueryMemoryStatus(MemoryStatus*) { return false; }  // not yet built
OsVersion QueryOsVersion() { return {}; }  // not yet built
InstanceLock* AcquireInstanceLock(const char*) { return nullptr; }  // not yet built
void ReleaseInstanceLock(InstanceLock*) {}  // not yet built
bool IsInstanceLockHeld(const char*) { return false; }  // not yet built
void RegisterResourceTable(const ResourceEntry*, size_t) {}  // not yet built
const ResourceEntry* FindResourceEntry(ResourceKey, ResourceKey) { return nullptr; }  // not yet built
size_t GetResourceSize(const ResourceEntry*) { return 0; }  // not yet built
const void* LoadResourceData(const ResourceEntry*) { return nullptr; }  // not yet built
const void* LockResourceData(const void*) { return nullptr; }  // not yet built

}  // namespace platform
