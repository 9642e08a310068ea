/*
 * Asks the processor and the kernel about the machine: processor identification and time stamp,
 * processor count, memory and system version. The queries share no state and can be called in any
 * order. Where a source has no answer, the caller gets a fallback value, a partly filled record or
 * false.
 */
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include "platform/os/os.h"

namespace platform {

namespace {

// Text longer than the field is cut to capacity - 1 characters and still ends in a null.
void CopyText(char* destination, size_t capacity, const char* source) {
    std::snprintf(destination, capacity, "%s", source);
}

}  // namespace

ProcessorInfo QueryProcessorInfo() {
    ProcessorInfo info;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid_max checks the identification flag of the flags register first.
    info.highestLeaf = __get_cpuid_max(0, nullptr);
    if (info.highestLeaf == 0) return info;
    info.hasIdentification = true;

    __cpuid(0, eax, ebx, ecx, edx);
    // The vendor's twelve characters lie in EBX, EDX, ECX, in that order, not in the order of the
    // registers' names.
    std::memcpy(info.vendor + 0, &ebx, 4);
    std::memcpy(info.vendor + 4, &edx, 4);
    std::memcpy(info.vendor + 8, &ecx, 4);

    __cpuid(1, eax, ebx, ecx, edx);
    info.featureFlags = edx;
    info.hasTimeStampCounter = (edx >> 4) & 1;
    info.hasMmx = (edx >> 23) & 1;
    info.hasSse = (edx >> 25) & 1;
    info.hasSse2 = (edx >> 26) & 1;

    info.highestExtendedLeaf = __get_cpuid_max(0x80000000, nullptr);
    // The name is spread over leaves 0x80000002 to 0x80000004, so the last must exist. Each gives
    // 16 bytes: leaf index 2 fills bytes 32 to 47, and the terminator goes to 48.
    if (info.highestExtendedLeaf >= 0x80000004) {
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            unsigned registers[4];
            __cpuid(0x80000002 + leaf, registers[0], registers[1], registers[2], registers[3]);
            std::memcpy(info.name + leaf * 16, registers, 16);
        }
        info.name[48] = '\0';
    }
#endif
    return info;
}

uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
}

int GetLogicalProcessorCount() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; callers still get at least 1.
    return count > 0 ? static_cast<int>(count) : 1;
}

bool QueryMemoryStatus(MemoryStatus* status) {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return false;
    // The kernel counts memory in blocks of mem_unit bytes. The counts are widened before the
    // multiplication, since 2097152 blocks of 4096 bytes make 8 GiB, more than 32 bits hold.
    uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    status->totalPhysical = static_cast<uint64_t>(info.totalram) * unit;
    // free plus the caches the kernel gives back on demand, as "available" means to a user
    status->availablePhysical = (static_cast<uint64_t>(info.freeram) + info.bufferram) * unit;
    return true;
}

OsVersion QueryOsVersion() {
    OsVersion version;
    struct utsname names {};
    if (uname(&names) != 0) {
        CopyText(version.name, sizeof version.name, "Linux");
        return version;
    }
    std::snprintf(version.name, sizeof version.name, "Linux %s", names.release);
    // The version text starts "#<build> ...": the kernel's own build counter.
    const char* hash = std::strchr(names.version, '#');
    // atoi stops at the first character that is no digit, so "#42 SMP" gives 42.
    if (hash != nullptr) version.buildNumber = std::atoi(hash + 1);
    CopyText(version.detail, sizeof version.detail, names.machine);
    return version;
}

}  // namespace platform
