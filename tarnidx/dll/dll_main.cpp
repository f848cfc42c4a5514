#include "tarnidx/runtime/stack_guard.h"

#include <windows.h>

// The one piece of work at load is the stack guard's seed; every call sets
// up and releases what it uses, so there is nothing else to prepare or tear
// down here. No cookie here: this frame is live while the guard changes.
TARNIDX_NO_STACK_COOKIE BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        tarnidx::SeedStackGuard();
    return TRUE;
}
