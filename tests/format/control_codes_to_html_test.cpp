#include "tarnidx/format/control_codes_to_html.h"

#include "tests/format/literal_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <utility>

namespace tarnidx {
namespace {

struct Case {
    std::string input;
    std::string html;
};

// Each expectation is checked against the converter and the literal model
// alike, so the hand-written strings also vouch for the model that the
// differential test trusts.
template <std::size_t N> void ExpectAll(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(ControlCodesToHtml(c.input), c.html);
        EXPECT_EQ(literal::ControlCodesToHtml(c.input), c.html);
    }
}

const std::string kRed = "<font style=\"color:red;\">";
const std::string kReverseDefault = "<font style=\"color:#FFFFFF;background:#000000;\">";

TEST(ControlCodesToHtml, EscapesHtmlAndPassesOtherBytes) {
    const Case cases[] = {
        {"", ""},
        {"plain text, 'quoted' 123", "plain text, 'quoted' 123"},
        {"a & b <c> 'd'", "a &amp; b &lt;c&gt; 'd'"},
        {"&lt;", "&amp;lt;"},
        {"\"x\"", "&quot;x&quot;"},
        {"\x1D\x07\x01\x80\xFF\xE9", "\x1D\x07\x01\x80\xFF\xE9"},
    };
    ExpectAll(cases);
}

TEST(ControlCodesToHtml, BoldAndUnderlineRunsOverlapUnbalanced) {
    const Case cases[] = {
        {"\x02"
         "bold\x02 normal",
         "<b>bold</b> normal"},
        {"\x02"
         "bold",
         "<b>bold</b>"},
        {"\x02"
         "a\x0F"
         "b",
         "<b>a</b>b"},
        {"\x02\x1F"
         "ab\x0F",
         "<b><u>ab</b></u>"},
        // Underline opened first still closes second before a reset.
        {"\x1F\x02"
         "ab\x0F",
         "<u><b>ab</b></u>"},
        {"\x02"
         "a\x1F"
         "b\x02"
         "c\x1F"
         "d",
         "<b>a<u>b</b>c</u>d"},
        {"\x02"
         "a\x0F\x0F\x02"
         "b\x02"
         "c",
         "<b>a</b><b>b</b>c"},
        {"\x0F\x0F"
         "a",
         "a"},
        {"\x1F"
         "a\x02"
         "b",
         "<u>a<b>b</b></u>"},
    };
    ExpectAll(cases);
}

TEST(ControlCodesToHtml, ResetClosesEverythingInFixedOrder) {
    const Case cases[] = {
        {"\x02\x1F\x03"
         "4text\x0F",
         "<b><u>" + kRed + "text</b></u></font>"},
        {"\x03"
         "4\x1F\x02"
         "a\x0F"
         "b",
         kRed + "<u><b>a</b></u></font>b"},
        {"\x02\x03"
         "4a",
         "<b>" + kRed + "a</b></font>"},
    };
    ExpectAll(cases);
}

TEST(ControlCodesToHtml, ColourSequences) {
    const Case cases[] = {
        {"\x03", ""},
        {"x\x03", "x"},
        {"\x03,5text", ",5text"},
        {"\x03"
         "12,05text",
         "<font style=\"color:blue;background:maroon;\">text</font>"},
        {"\x03"
         "123",
         "<font style=\"color:blue;\">3</font>"},
        {"\x03"
         "1,234",
         "<font style=\"color:black;background:orange;\">4</font>"},
        {"\x03"
         "12,x",
         "<font style=\"color:blue;\">,x</font>"},
        {"\x03"
         "04",
         kRed + "</font>"},
        {"\x03"
         "4,",
         kRed + ",</font>"},
        {"\x03"
         "16text",
         "<font style=\"color:white;\">text</font>"},
        {"\x03"
         "99x",
         "<font style=\"color:green;\">x</font>"},
        {"\x03"
         "4a\x0F"
         "b",
         kRed + "a</font>b"},
        {"\x03"
         "4a\x03"
         "b",
         kRed + "a</font>b"},
        {"\x03\xB2x", "\xB2x"},
    };
    ExpectAll(cases);
}

TEST(ControlCodesToHtml, BackgroundCarriesOverUntilReset) {
    const Case cases[] = {
        {"\x03"
         "4,1a\x03"
         "5b",
         "<font style=\"color:red;background:black;\">a</font>"
         "<font style=\"color:maroon;background:black;\">b</font>"},
        {"\x03"
         "4,1a\x03"
         "b\x03"
         "5c",
         "<font style=\"color:red;background:black;\">a</font>b"
         "<font style=\"color:maroon;\">c</font>"},
        {"\x03"
         "4,1a\x0F\x03"
         "5c",
         "<font style=\"color:red;background:black;\">a</font>"
         "<font style=\"color:maroon;\">c</font>"},
    };
    ExpectAll(cases);
}

TEST(ControlCodesToHtml, ReverseVideo) {
    const Case cases[] = {
        {"\x16"
         "abc",
         kReverseDefault + "abc</font>"},
        {"\x16"
         "a\x16"
         "b",
         kReverseDefault + "a</font>b"},
        {"\x03"
         "4a\x16"
         "b\x16"
         "c",
         kRed +
             "a</font><font style=\"color:#00FFFF;background:#000000;\">b"
             "</font>" +
             kRed + "c</font>"},
        {"\x16"
         "a\x03"
         "b",
         kReverseDefault + "a</font>" + kReverseDefault + "b</font>"},
        {"\x16"
         "a\x03"
         "5,12b",
         kReverseDefault + "a</font><font style=\"color:#7FFFFF;background:#FFFF00;\">b</font>"},
        {"\x16"
         "a\x0F"
         "b\x03"
         "c",
         kReverseDefault + "a</font>bc"},
    };
    ExpectAll(cases);
}

// Escaping comes first, and the bold and underline tags are in place before
// colour sequences are read: none of them may turn into or hide a digit.
TEST(ControlCodesToHtml, ColourDigitsAreReadAroundOtherConversions) {
    const Case cases[] = {
        {"\x03&5", "&amp;5"},
        {"\x03"
         "4,&5",
         kRed + ",&amp;5</font>"},
        {"\x03"
         "4\"5",
         kRed + "&quot;5</font>"},
        {"\x03"
         "1\x02"
         "2",
         "<font style=\"color:black;\"><b>2</b></font>"},
        {"\x03"
         "1,\x1F"
         "2",
         "<font style=\"color:black;\">,<u>2</u></font>"},
        {"\x02\x03"
         "4,\x0F"
         "5",
         "<b>" + kRed + ",</b></font>5"},
        {"\x03\x02"
         "5",
         "<b>5</b>"},
    };
    ExpectAll(cases);
}

// Each reverse byte may become a whole span, so in a 32-bit process the most
// HTML that 80 MB of them could become passes 4 GiB. That must be refused as
// out of memory, never wrap around to a small buffer and overrun it.
TEST(ControlCodesToHtml, TextWhoseHtmlCouldOutgrowTheAddressSpaceIsRefused) {
    if (sizeof(std::size_t) > 4) {
        GTEST_SKIP() << "only a 32-bit size can wrap around";
    }
    std::string reverseBytes(80u * 1000 * 1000, '\x16');
    EXPECT_THROW(ControlCodesToHtml(std::move(reverseBytes)), std::bad_alloc);
}

// One code repeated: little or no HTML, though each byte on its own could
// become a whole span. Long enough for several of the parts the text is
// written in.
TEST(ControlCodesToHtml, TextsOfOneCodeRepeated) {
    const std::string reversedSpan = kReverseDefault + "</font>";
    std::string reversedSpans;
    for (int i = 0; i < 1500; ++i) {
        reversedSpans += reversedSpan;
    }
    std::string reversePairs;
    for (int i = 0; i < 1500; ++i) {
        reversePairs += "\x16\x16";
    }
    const Case cases[] = {
        {std::string(3000, '\x03'), ""},
        {std::string(3000, '\x0F'), ""},
        {reversePairs, reversedSpans},
        {reversePairs + "\x16", reversedSpans + reversedSpan},
    };
    ExpectAll(cases);
}

} // namespace
} // namespace tarnidx
