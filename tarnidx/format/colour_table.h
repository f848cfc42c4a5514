// The rows of the chat colour table, for this folder's code only: the palette
// functions copy from them, and the HTML writer reads them in place, since it
// opens a span every few bytes of a colourful message.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnidx::colour_table {

struct Row {
    std::string_view name;
    std::string_view inverted;
};

// Each inverted value is the complement of the row's colour; row 7's is that
// of #FF8000, not of CSS orange (#FFA500), and the HTML carries it so.
inline constexpr Row kRows[16] = {
    {"white", "#000000"},  {"black", "#FFFFFF"},   {"navy", "#FFFF7F"},   {"green", "#FF7FFF"},
    {"red", "#00FFFF"},    {"maroon", "#7FFFFF"},  {"purple", "#7FFF7F"}, {"orange", "#007FFF"},
    {"yellow", "#0000FF"}, {"lime", "#FF00FF"},    {"teal", "#FF7F7F"},   {"aqua", "#FF0000"},
    {"blue", "#FFFF00"},   {"fuchsia", "#00FF00"}, {"gray", "#7F7F7F"},   {"silver", "#3F3F3F"},
};

// Unsigned arithmetic makes this a true modulo: 2^32 is a multiple of 16, so a
// negative number still lands on a valid row instead of indexing out of range.
inline const Row& RowOf(std::int32_t colourNumber) {
    return kRows[static_cast<std::uint32_t>(colourNumber) % 16u];
}

} // namespace tarnidx::colour_table
