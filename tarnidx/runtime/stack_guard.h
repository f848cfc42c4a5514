#pragma once
// The stack guard of the DLLs built with our runtime (tarnidx_use_dll_runtime:
// tarnidx.dll and the DLLs measured or tested beside it; the stand-in server
// links libssp): the value that the compilers' stack cookies are drawn from,
// and what happens when a cookie is found changed. The DLL defines both
// itself, as DLLs built with /GS do, so that no runtime library sets it up at
// load or brings its own failure report.

#include <stdint.h>

// For a function that runs while the guard changes (the DLL's entry and the
// seed itself): a cookie it had set before the seed would not match after.
#if defined(_MSC_VER)
#define TARNIDX_NO_STACK_COOKIE __declspec(safebuffers)
#else
#define TARNIDX_NO_STACK_COOKIE __attribute__((no_stack_protector))
#endif

namespace tarnidx {

// The guard's value before the seed, as in the file: the one MSVC uses.
inline constexpr uint32_t kUnseededStackGuard = 0xBB40E64Eu;

// Draws the guard from the time, the process and thread, the counters and
// an address. Cheap: it loads nothing and takes no lock. Called once, at
// process attach, before any function with a cookie.
TARNIDX_NO_STACK_COOKIE void SeedStackGuard();

// Both end the process at once and write nothing: the fast-fail instruction
// where the system has it (the process then ends with
// STATUS_STACK_BUFFER_OVERRUN, whatever the reason given), else
// TerminateProcess. No handler of the process runs, nothing is flushed.

// A stack cookie or a checked copy found an overrun: fast fail with
// FAST_FAIL_STACK_COOKIE_CHECK_FAILURE, else STATUS_STACK_BUFFER_OVERRUN.
[[noreturn]] void FailStackCheck();

// abort, as the platform's current C runtime has it: fast fail with
// FAST_FAIL_FATAL_APP_EXIT, else abort's exit status 3.
[[noreturn]] void FailFatalAppExit();

} // namespace tarnidx
