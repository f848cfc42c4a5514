// The sixteen chat colours: colour numbers, CSS names and inverted values, and
// the two-digit codes that colour tags turn into.
#pragma once

#include <cstdint>
#include <string>

namespace tarnidx {

// CSS colour keyword of the row selected by colourNumber modulo 16.
std::string ColourName(std::int32_t colourNumber);

// "#RRGGBB", the complement of the row's colour, used in reverse video.
std::string InvertedColour(std::int32_t colourNumber);

// "00".."15" for a known colour name in any letter case; "" for anything else.
std::string ColourCodeFromName(std::string name);

} // namespace tarnidx
