#include <windows.h>

// Loading and unloading do no work: every call sets up and releases what it
// uses, so there is nothing to prepare or tear down here.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
