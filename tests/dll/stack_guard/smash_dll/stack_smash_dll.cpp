// Overruns a buffer on its own stack by as many bytes as the text is longer
// than eight, one byte at a time, so that neither the compiler nor the
// checked string functions see it coming: only the stack cookie does.
#include <windows.h>

#include <stddef.h>

extern "C" __declspec(dllexport) __declspec(noinline) int OverrunStackBuffer(const char* text) {
    char buffer[8] = {};
    volatile char* out = buffer;
    for (size_t i = 0; text[i] != 0; ++i)
        out[i] = text[i];
    return out[0];
}
