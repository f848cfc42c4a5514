#include "tarnidx/format/colour_palette.h"

#include "tarnidx/format/colour_table.h"

#include <cstddef>

namespace tarnidx {

std::string ColourName(std::int32_t colourNumber) {
    return std::string(colour_table::RowOf(colourNumber).name);
}

std::string InvertedColour(std::int32_t colourNumber) {
    return std::string(colour_table::RowOf(colourNumber).inverted);
}

std::string ColourCodeFromName(std::string name) {
    // ASCII letters only: bytes 0x80-0xFF must not be folded by any locale.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (std::size_t row = 0; row < 16; ++row) {
        if (name == colour_table::kRows[row].name) {
            const char code[2] = {static_cast<char>('0' + row / 10),
                                  static_cast<char>('0' + row % 10)};
            return std::string(code, 2);
        }
    }
    return std::string();
}

} // namespace tarnidx
