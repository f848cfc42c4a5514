// At load, the GCC runtime's crtbegin.o registers the image's unwind tables,
// and it asks GetModuleHandleA whether the process has libgcc_s_dw2-1.dll:
// if so, it registers them with that DLL's unwinder. Ours is linked in
// statically and is the one that unwinds our exceptions, so tables given to
// another would leave every throw in this DLL without a handler, in a host
// that happens to hold that DLL. The image's GetModuleHandleA, which nothing
// else in it calls, therefore finds no such DLL, and crtbegin.o registers the
// tables with our own unwinder. It is also the most costly step of a load
// under Wine, whose search for a DLL that is not loaded walks the DLL path.
#include <windows.h>

namespace {

HMODULE WINAPI NoSharedLibgcc(LPCSTR) {
    return nullptr;
}

} // namespace

// The import's address slot, under the name the import library gives it.
extern "C" HMODULE(WINAPI* const kGetModuleHandleASlot)(LPCSTR) __asm__(
    "__imp__GetModuleHandleA@4") = &NoSharedLibgcc;
