// Where a DLL asks to be loaded, as its file's PE header says (read by
// tools/pe_image), and a reservation of that range: a DLL loaded while it is
// held must be moved by the loader, as Windows moves a DYNAMIC_BASE image at
// random.
#pragma once

#include "tarnidx/owners/owners.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace replay {

struct ImageRange {
    uintptr_t preferredBase = 0;
    DWORD size = 0; // SizeOfImage
};

// Nothing when the file cannot be read or is no PE32 image.
std::optional<ImageRange> PreferredRange(const std::wstring& path);
std::optional<ImageRange> PreferredRange(const std::string& path);

inline void ReleasePages(void* pages) {
    ::VirtualFree(pages, 0, MEM_RELEASE);
}
using unique_pages = tarnidx::unique_any<void*, &ReleasePages>;

// Reserves the range, without committing it; empty when any of it is taken.
unique_pages ReserveRange(const ImageRange& range);

} // namespace replay
