// The GCC and mingw-w64 runtime's ways of failing, as our DLLs have them: the
// process ends at once and nothing is written. Their own versions write to a
// console that a GUI host does not have, and bring the C runtime's stdio and
// file functions into the image with them. Being defined here, the runtime's
// objects that hold them are not linked (see docs/loading.md).
#include "tarnidx/runtime/stack_guard.h"

#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <random>

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp,readability-identifier-naming)

// As the platform's current C runtime ends a process on abort. Reached by
// std::terminate and by the unwinder when its tables are broken.
extern "C" void abort() {
    tarnidx::FailFatalAppExit();
}

// std::terminate's default handler, which would print the exception's
// demangled type to stderr first (and link the demangler).
void __gnu_cxx::__verbose_terminate_handler() {
    abort();
}

// Nothing of ours draws from std::random_device. libstdc++ keeps the
// copy-on-write string's forms of its set-up in the object that every
// std::logic_error needs, and those refer to this one, whose object reads and
// closes files; a use would end the process here.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): libstdc++'s member
void std::random_device::_M_init(const char*, std::size_t) {
    abort();
}

// The CRT start applies the image's pseudo relocations, which ld makes for
// data imported without __declspec(dllimport). Our DLLs are linked with
// --disable-auto-import, so there are none, and no error to report on a
// console either.
extern "C" {
extern const char __RUNTIME_PSEUDO_RELOC_LIST__[];
extern const char __RUNTIME_PSEUDO_RELOC_LIST_END__[];
void _pei386_runtime_relocator() {
    // Read through volatile: the compiler may take two symbols to be two
    // addresses, while the linker places both at the end of an empty list.
    const char* volatile begin = __RUNTIME_PSEUDO_RELOC_LIST__;
    const char* volatile end = __RUNTIME_PSEUDO_RELOC_LIST_END__;
    if (begin != end)
        abort();
}
}

// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp,readability-identifier-naming)
