#include "tarnidx/text/text_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text conversion widens leading ASCII itself and leaves the rest to
// MultiByteToWideChar: whatever the split, the result must be what one
// conversion of the whole text gives, and a code page the system refuses
// must still fail the text, even one of ASCII alone.
constexpr wchar_t kUnwritten = 0xFFFF;

std::wstring ConvertedWhole(UINT codePage, const std::string& text) {
    const int length = ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), length);
    wide.pop_back();
    return wide;
}

TEST(TextConversion, MatchesOneWholeConversionAtEverySplit) {
    struct Case {
        UINT codePage;
        std::string tail; // follows ASCII of every length from 0 to 9
    };
    const Case cases[] = {
        {1252, ""},
        {1252, "caf\xE9 \x80\xFF"},
        {CP_UTF8, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
        // Shift-JIS: trail bytes in the ASCII range (0x5C, 0x7E), and a
        // lead byte left without its trail at the end.
        {932, "\x83\x5C\x95\x7E\x82\xA0"
              "a\x81"},
    };
    for (const Case& c : cases) {
        for (std::size_t ascii = 0; ascii <= 9; ++ascii) {
            const std::string text = std::string("<b>a&bc\"d").substr(0, ascii) + c.tail;
            SCOPED_TRACE(std::to_string(c.codePage) + ", " + std::to_string(ascii) + " ASCII");
            const std::wstring whole = ConvertedWhole(c.codePage, text);
            const tarnidx::unique_bstr converted =
                tarnidx::make_bstr_from_multibyte_nothrow(c.codePage, text.c_str());
            ASSERT_TRUE(converted);
            EXPECT_EQ(std::wstring(converted.get(), ::SysStringLen(converted.get())), whole);
            // Into the caller's room of a unit per byte and the terminator,
            // and not a unit beyond it.
            std::vector<wchar_t> room(text.size() + 2, kUnwritten);
            const int length =
                tarnidx::widen_multibyte(c.codePage, text.c_str(), text.size(), room.data());
            ASSERT_GE(length, 0);
            EXPECT_EQ(std::wstring(room.data(), static_cast<std::size_t>(length)), whole);
            EXPECT_EQ(room[static_cast<std::size_t>(length)], L'\0');
            EXPECT_EQ(room.back(), kUnwritten);
        }
    }
    EXPECT_FALSE(tarnidx::make_bstr_from_multibyte_nothrow(12345, "plain ascii"));
    wchar_t room[12];
    EXPECT_EQ(tarnidx::widen_multibyte(12345, "plain ascii", 11, room), -1);
}

} // namespace
