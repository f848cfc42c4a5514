// Finding the bytes that the formatting code acts on, for this folder's code
// only. Chat text is mostly plain, so it is searched a block at a time; how a
// block is tested is the Blocks type of the scan path (scan_portable.cpp,
// scan_sse2.cpp). Each path instantiates the templates here with its own type,
// which has internal linkage, so no path's code can stand in for another's.
#pragma once

#include "tarnidx/format/control_codes.h"
#include "tarnidx/format/html_conversion.h"

#include <cstddef>

namespace tarnidx::special_bytes {

struct SpecialTable {
    bool special[256];
};

constexpr SpecialTable MakeSpecialTable() {
    SpecialTable table{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        table.special[byte] = html_conversion::IsEscaped(static_cast<char>(byte));
    }
    const char codes[] = {control_codes::kBold, control_codes::kColour, control_codes::kReset,
                          control_codes::kReverse, control_codes::kUnderline};
    for (const char c : codes) {
        table.special[static_cast<unsigned char>(c)] = true;
    }
    return table;
}

// The control codes and the characters that HTML escapes.
inline constexpr SpecialTable kSpecialBytes = MakeSpecialTable();

// A Blocks type has kBlock, MayHoldSpecial(block) and MayHoldSpecialIn4(blocks),
// CopyWhole<Width>(to, from) for the HTML writer's short fixed copies, and
// EscapeBytesIfNoControlByte(block, bytes), which may count what escaping
// adds to a block without control bytes, or say that it does not.
// Its tests may report other control bytes as well, which only costs a closer
// look; they never miss a special byte.
template <typename Blocks> bool HoldsAny(const char* data, std::size_t size) {
    constexpr std::size_t kBlock = Blocks::kBlock;
    std::size_t pos = 0;
    while (pos < size) {
        if (size - pos >= 4 * kBlock && !Blocks::MayHoldSpecialIn4(data + pos)) {
            pos += 4 * kBlock;
            continue;
        }
        if (size - pos >= kBlock && !Blocks::MayHoldSpecial(data + pos)) {
            pos += kBlock;
            continue;
        }
        for (const std::size_t end = size - pos >= kBlock ? pos + kBlock : size; pos < end; ++pos) {
            if (kSpecialBytes.special[static_cast<unsigned char>(data[pos])]) {
                return true;
            }
        }
    }
    return false;
}

} // namespace tarnidx::special_bytes
