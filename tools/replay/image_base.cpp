#include "tools/replay/image_base.h"

#include "tools/pe_image/pe_image.h"

namespace replay {
namespace {

std::optional<ImageRange> RangeOf(pe_image::PeImage image) {
    if (!image.Parse())
        return std::nullopt;
    const IMAGE_OPTIONAL_HEADER32& header = image.Headers().OptionalHeader;
    return ImageRange{header.ImageBase, header.SizeOfImage};
}

} // namespace

std::optional<ImageRange> PreferredRange(const std::wstring& path) {
    return RangeOf(pe_image::PeImage(path));
}

std::optional<ImageRange> PreferredRange(const std::string& path) {
    return RangeOf(pe_image::PeImage(path));
}

unique_pages ReserveRange(const ImageRange& range) {
    // The header gives the base as a number; it is an address all the same.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    auto* const base = reinterpret_cast<void*>(range.preferredBase);
    return unique_pages(::VirtualAlloc(base, range.size, MEM_RESERVE, PAGE_NOACCESS));
}

} // namespace replay
