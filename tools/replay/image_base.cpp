#include "tools/replay/image_base.h"

#include <cstddef>
#include <fstream>
#include <istream>

namespace replay {
namespace {

std::optional<ImageRange> RangeOf(std::istream& file) {
    IMAGE_DOS_HEADER dos = {};
    if (!file.read(reinterpret_cast<char*>(&dos), sizeof dos) ||
        dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0)
        return std::nullopt;
    IMAGE_NT_HEADERS32 headers = {};
    if (!file.seekg(dos.e_lfanew) ||
        !file.read(reinterpret_cast<char*>(&headers), sizeof headers) ||
        headers.Signature != IMAGE_NT_SIGNATURE ||
        headers.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return std::nullopt;
    return ImageRange{headers.OptionalHeader.ImageBase, headers.OptionalHeader.SizeOfImage};
}

} // namespace

std::optional<ImageRange> PreferredRange(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return RangeOf(file);
}

std::optional<ImageRange> PreferredRange(const std::string& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return RangeOf(file);
}

unique_pages ReserveRange(const ImageRange& range) {
    // The header gives the base as a number; it is an address all the same.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* const base = reinterpret_cast<void*>(range.preferredBase);
    return unique_pages(::VirtualAlloc(base, range.size, MEM_RESERVE, PAGE_NOACCESS));
}

} // namespace replay
