// A DLL built as tarnidx.dll is, for what its runtime does when things go
// wrong.

// Overruns a buffer on its own stack by as many bytes as the text is longer
// than eight, one byte at a time, so that neither the compiler nor the
// checked string functions see it coming: only the stack cookie does.
#include <windows.h>

#include <stddef.h>

#include <stdexcept>

extern "C" __declspec(dllexport) __declspec(noinline) int OverrunStackBuffer(const char* text) {
    char buffer[8] = {};
    volatile char* out = buffer;
    for (size_t i = 0; text[i] != 0; ++i)
        out[i] = text[i];
    return out[0];
}

// Throws and catches within the DLL: 1 when the unwinder found the handler.
// Without its own unwind tables registered, the throw ends the process.
extern "C" __declspec(dllexport) __declspec(noinline) int ThrowAndCatch(int value) {
    try {
        if (value >= 0)
            throw std::runtime_error("thrown in the DLL");
    } catch (const std::runtime_error&) {
        return 1;
    }
    return 0;
}
