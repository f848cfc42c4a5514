// The owners hand what they hold to the platform's own close functions,
// which on 32-bit Windows are __stdcall and return a result: each must be
// called once, with the value held, whatever happens to the owner.
#include "tarnidx/owners.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<int> g_closed;

// Shaped like RegCloseKey: __stdcall, a handle in, a status out. A caller
// that got the convention wrong would leave the stack off by the argument.
LONG WINAPI CloseForTest(int* value) {
    g_closed.push_back(*value);
    return ERROR_SUCCESS;
}

using unique_test = tarnidx::unique_any<int*, &CloseForTest>;

TEST(Owners, CloseEachValueOnceOnEveryPath) {
    g_closed.clear();
    int first = 1;
    int second = 2;
    int third = 3;
    {
        unique_test owner(&first);
        unique_test moved(std::move(owner));
        // The moved-from owner must be empty: that is what is tested here.
        EXPECT_FALSE(owner);  // NOLINT(bugprone-use-after-move)
        moved.reset(&second); // closes the first
        unique_test other(&third);
        other = std::move(moved); // closes the third, takes the second
        int* const kept = unique_test(&first).release();
        EXPECT_EQ(kept, &first);
    } // closes the second
    EXPECT_EQ(g_closed, (std::vector<int>{1, 3, 2}));
}

// The text conversion widens leading ASCII itself and leaves the rest to
// MultiByteToWideChar: whatever the split, the result must be what one
// conversion of the whole text gives, and a code page the system refuses
// must still fail the text, even one of ASCII alone.
std::wstring ConvertedWhole(UINT codePage, const std::string& text) {
    const int length = ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.c_str(), -1, wide.data(), length);
    wide.pop_back();
    return wide;
}

TEST(Owners, TextConversionMatchesOneWholeConversionAtEverySplit) {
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
            const tarnidx::unique_bstr converted =
                tarnidx::make_bstr_from_multibyte_nothrow(c.codePage, text.c_str());
            ASSERT_TRUE(converted) << c.codePage << " " << ascii;
            EXPECT_EQ(std::wstring(converted.get(), ::SysStringLen(converted.get())),
                      ConvertedWhole(c.codePage, text))
                << c.codePage << " " << ascii;
        }
    }
    EXPECT_FALSE(tarnidx::make_bstr_from_multibyte_nothrow(12345, "plain ascii"));
}

} // namespace
