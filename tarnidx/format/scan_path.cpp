#include "tarnidx/format/scan_path.h"

#include "tarnidx/format/scan_functions.h"

#include <atomic>

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#include <cpuid.h>
#elif defined(_M_IX86) && defined(_MSC_VER)
#include <intrin.h>
#endif

namespace tarnidx {
namespace {

bool ProcessorHasSse2() {
#if defined(__x86_64__) || defined(_M_X64)
    return true;
#elif defined(__i386__) && defined(__GNUC__)
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // False also on a processor too old to have CPUID at all.
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
#elif defined(_M_IX86) && defined(_MSC_VER)
    int info[4] = {};
    __cpuid(info, 0);
    if (info[0] < 1) {
        return false;
    }
    __cpuid(info, 1);
    return (info[3] & (1 << 26)) != 0;
#else
    return false;
#endif
}

} // namespace

ScanPath FastestScanPath() {
    // CPUID is slow, and in a virtual machine a trap: asked once per process.
    // Threads that race here find the same answer, so no lock is taken.
    static std::atomic<int> known{-1};
    int fastest = known.load(std::memory_order_relaxed);
    if (fastest < 0) {
        fastest = static_cast<int>(
            ProcessorHasSse2() && scan_functions::Sse2() ? ScanPath::Sse2 : ScanPath::Portable);
        known.store(fastest, std::memory_order_relaxed);
    }
    return static_cast<ScanPath>(fastest);
}

bool ScanPathAvailable(ScanPath path) {
    return path == ScanPath::Portable || FastestScanPath() == ScanPath::Sse2;
}

namespace scan_functions {

const Functions& Of(ScanPath path) {
    return path == ScanPath::Sse2 && ScanPathAvailable(path) ? *Sse2() : kPortable;
}

} // namespace scan_functions
} // namespace tarnidx
