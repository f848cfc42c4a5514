// Allocation failures on demand inside the plug-in. The host rewrites the
// plug-in's import table so that its calls of the C runtime's and OLE
// Automation's allocating functions come here first: each is counted, the
// chosen one fails as it would with no memory left, and every block, string
// and array the plug-in gets is tracked until it gives it back. Nothing of the
// platform's stand-ins changes: only the plug-in's own view of memory.
#pragma once

#include <windows.h>

#include <string>

namespace replay {

// Rewrites the plug-in's imports. False, with the reason, when an import
// that the interception needs is missing. names gets the functions that are
// now intercepted, space-separated.
bool InterceptAllocations(HMODULE plugin, std::string& names, std::string& error);

// For the calling thread's next call: its failAt-th allocation (counting
// from 1) fails, and with onwards every one after it too. 0: none fails.
void ArmAllocationFaults(unsigned failAt, bool onwards);

struct AllocationRound {
    unsigned allocations = 0; // allocating calls the plug-in made while armed
    bool injected = false;    // at least one of them was made to fail
};
AllocationRound DisarmAllocationFaults();

// What the plug-in holds now of what it got since the interception began:
// heap blocks, strings and arrays not yet given back.
struct AllocationsHeld {
    long heapBlocks = 0;
    long strings = 0;
    long arrays = 0;
};
AllocationsHeld AllocationsHeldByPlugin();

} // namespace replay
