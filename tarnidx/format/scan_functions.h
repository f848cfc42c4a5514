// What each scan path compiles for the converters, for this folder's code:
// its own copy of the block search and of the HTML state machine.
#pragma once

#include "tarnidx/format/html_conversion.h"
#include "tarnidx/format/scan_path.h"

#include <cstddef>
#include <cstdint>

namespace tarnidx::scan_functions {

struct Functions {
    bool (*holdsSpecial)(const char* data, std::size_t size);
    std::uint64_t (*measureHtml)(const char* data, std::size_t size);
    char* (*writeHtml)(const char* data, std::size_t size, char* out);
};

extern const Functions kPortable;

// Null where the build has no SSE2 path (not an x86 target).
const Functions* Sse2();

// The functions of the path, or the portable ones where it is not available.
const Functions& Of(ScanPath path);

} // namespace tarnidx::scan_functions
