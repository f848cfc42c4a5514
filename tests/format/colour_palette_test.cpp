/*
 * Checks the palette lookups in both directions: number to name or inverted colour, and name back
 * to two-digit code. Hand-written tables fix the expected rows and the spellings that match. The
 * last test then feeds ColourName's result into ColourCodeFromName, so the two directions must
 * agree.
 */
#include "tarnidx/format/colour_palette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tarnidx {
namespace {

// Numbers past 15 wrap: 31 is 16 + 15, hence silver, and 99 is 6 * 16 + 3, hence green.
TEST(ColourPalette, NumbersSelectTheirRowModulo16) {
    const struct {
        std::int32_t number;
        const char* name;
        const char* inverted;
    } cases[] = {
        {0, "white", "#000000"},   {1, "black", "#FFFFFF"},    {2, "navy", "#FFFF7F"},
        {3, "green", "#FF7FFF"},   {4, "red", "#00FFFF"},      {5, "maroon", "#7FFFFF"},
        {6, "purple", "#7FFF7F"},  {7, "orange", "#007FFF"},   {8, "yellow", "#0000FF"},
        {9, "lime", "#FF00FF"},    {10, "teal", "#FF7F7F"},    {11, "aqua", "#FF0000"},
        {12, "blue", "#FFFF00"},   {13, "fuchsia", "#00FF00"}, {14, "gray", "#7F7F7F"},
        {15, "silver", "#3F3F3F"}, {16, "white", "#000000"},   {31, "silver", "#3F3F3F"},
        {99, "green", "#FF7FFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(ColourName(c.number), c.name);
        EXPECT_EQ(InvertedColour(c.number), c.inverted);
    }
}

// C++'s % gives -1 for -1 % 16, no valid row; the wrap must go up to 15. The minimum is a multiple
// of 16, so row 0.
TEST(ColourPalette, NegativeNumbersStillSelectARow) {
    EXPECT_EQ(ColourName(-1), "silver");
    EXPECT_EQ(InvertedColour(-16), "#000000");
    EXPECT_EQ(ColourName(std::numeric_limits<std::int32_t>::min()), "white");
}

// A name that doesn't match gives an empty code. The literal "r\xC9" is split before "d" because d
// is a hex digit and would extend the escape.
TEST(ColourPalette, NamesMatchWholeAndInAnyCase) {
    const struct {
        const char* name;
        const char* code;
    } cases[] = {
        {"red", "04"},
        {"Red", "04"},
        {"RED", "04"},
        {"Fuchsia", "13"},
        {"white", "00"},
        {"sIlVeR", "15"},
        {"White ", ""},
        {" red", ""},
        {"whitesmoke", ""},
        {"whit", ""},
        {"grey", ""},
        {"", ""},
        {"r\xC9"
         "d",
         ""},
        {"\xD2\xC5\xC4", ""},
        {"red\x02", ""},
        {"re d", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ColourCodeFromName(c.name), c.code);
    }
}

TEST(ColourPalette, NameOfEveryNumberGivesItsTwoDigitCode) {
    for (std::int32_t n = 0; n < 100; ++n) {
        const int row = n % 16;
        // Braces build the string from two characters: n = 29 gives row 13, hence "13".
        const std::string expected{static_cast<char>('0' + row / 10),
                                   static_cast<char>('0' + row % 10)};
        EXPECT_EQ(ColourCodeFromName(ColourName(n)), expected) << n;
    }
}

} // namespace
} // namespace tarnidx
