#include "tarnidx/runtime/stack_guard.h"

#include <windows.h>

#include <string.h>

// The names the compilers' checks refer to (GCC's and clang's on mingw-w64;
// MSVC's own are __security_cookie and __security_check_cookie). Being
// defined here, they keep libssp out of the link.
extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
uintptr_t __stack_chk_guard = tarnidx::kUnseededStackGuard;
[[noreturn]] void __stack_chk_fail();
// The checks of _FORTIFY_SOURCE: the headers' inline checks call
// __chk_fail, and the compiler calls the checked copies where it cannot
// decide a size until run time. Only the three whose plain functions the
// image imports anyway; another one would show as a link error.
void __chk_fail(); // noreturn, as the headers declare it when they fortify
void* __memcpy_chk(void* destination, const void* source, size_t count, size_t room);
void* __memmove_chk(void* destination, const void* source, size_t count, size_t room);
void* __memset_chk(void* destination, int value, size_t count, size_t room);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
}

namespace tarnidx {

void SeedStackGuard() {
    FILETIME time{};
    ::GetSystemTimeAsFileTime(&time);
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    uint32_t seed = time.dwLowDateTime ^ time.dwHighDateTime;
    seed ^= ::GetCurrentProcessId();
    seed ^= ::GetCurrentThreadId();
    seed ^= ::GetTickCount();
    seed ^= counter.LowPart ^ static_cast<uint32_t>(counter.HighPart);
    // Where the stack is: ASLR moves it from process to process.
    seed ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&counter));
    // Never the value in the file.
    if (seed == kUnseededStackGuard)
        seed = kUnseededStackGuard + 1;
    __stack_chk_guard = seed;
}

namespace {

template <unsigned FastFailCode> [[noreturn]] void FailFast(DWORD fallbackStatus) {
    if (::IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
#if defined(_MSC_VER)
        __fastfail(FastFailCode);
#else
        __asm__ __volatile__("movl %0, %%ecx\n\tint $0x29" : : "i"(FastFailCode) : "ecx");
#endif
    }
    // TerminateProcess of the current process does not return.
    for (;;)
        ::TerminateProcess(::GetCurrentProcess(), fallbackStatus);
}

} // namespace

// A process whose stack was smashed runs no more of its own code.
void FailStackCheck() {
    FailFast<FAST_FAIL_STACK_COOKIE_CHECK_FAILURE>(STATUS_STACK_BUFFER_OVERRUN);
}

void FailFatalAppExit() {
    FailFast<FAST_FAIL_FATAL_APP_EXIT>(3);
}

} // namespace tarnidx

void __stack_chk_fail() {
    tarnidx::FailStackCheck();
}

void __chk_fail() {
    tarnidx::FailStackCheck();
}

void* __memcpy_chk(void* destination, const void* source, size_t count, size_t room) {
    if (count > room)
        tarnidx::FailStackCheck();
    return memcpy(destination, source, count);
}

void* __memmove_chk(void* destination, const void* source, size_t count, size_t room) {
    if (count > room)
        tarnidx::FailStackCheck();
    return memmove(destination, source, count);
}

void* __memset_chk(void* destination, int value, size_t count, size_t room) {
    if (count > room)
        tarnidx::FailStackCheck();
    return memset(destination, value, count);
}
