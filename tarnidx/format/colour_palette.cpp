#include "tarnidx/format/colour_palette.h"

#include <cstddef>

namespace tarnidx {
namespace {

struct ColourRow {
    const char* name;
    const char* inverted;
};

// Row 7's inverted value is the complement of #FF8000, not of CSS orange
// (#FFA500): that is the value indexed messages have always carried.
constexpr ColourRow kColourTable[16] = {
    {"white", "#000000"},  {"black", "#FFFFFF"},   {"navy", "#FFFF7F"},   {"green", "#FF7FFF"},
    {"red", "#00FFFF"},    {"maroon", "#7FFFFF"},  {"purple", "#7FFF7F"}, {"orange", "#007FFF"},
    {"yellow", "#0000FF"}, {"lime", "#FF00FF"},    {"teal", "#FF7F7F"},   {"aqua", "#FF0000"},
    {"blue", "#FFFF00"},   {"fuchsia", "#00FF00"}, {"gray", "#7F7F7F"},   {"silver", "#3F3F3F"},
};

// Unsigned arithmetic makes this a true modulo: 2^32 is a multiple of 16, so a
// negative number still lands on a valid row instead of indexing out of range.
const ColourRow& RowOf(std::int32_t colourNumber) {
    return kColourTable[static_cast<std::uint32_t>(colourNumber) % 16u];
}

} // namespace

std::string ColourName(std::int32_t colourNumber) { return RowOf(colourNumber).name; }

std::string InvertedColour(std::int32_t colourNumber) { return RowOf(colourNumber).inverted; }

std::string ColourCodeFromName(std::string name) {
    // ASCII letters only: bytes 0x80-0xFF must not be folded by any locale.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (std::size_t row = 0; row < 16; ++row) {
        if (name == kColourTable[row].name) {
            const char code[2] = {static_cast<char>('0' + row / 10),
                                  static_cast<char>('0' + row % 10)};
            return std::string(code, 2);
        }
    }
    return std::string();
}

} // namespace tarnidx
