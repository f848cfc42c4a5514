#include "tarnidx/format/control_codes_to_html.h"

#include "tests/support/control_codes.h"
#include "tests/support/literal_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <utility>

namespace tarnidx {
namespace {

// The literal model (literal::) and Codes.
using namespace test;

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
        {Codes("{B}bold{B} normal"), "<b>bold</b> normal"},
        {Codes("{B}bold"), "<b>bold</b>"},
        {Codes("{B}a{O}b"), "<b>a</b>b"},
        {Codes("{B}{U}ab{O}"), "<b><u>ab</b></u>"},
        // Underline opened first still closes second before a reset.
        {Codes("{U}{B}ab{O}"), "<u><b>ab</b></u>"},
        {Codes("{B}a{U}b{B}c{U}d"), "<b>a<u>b</b>c</u>d"},
        {Codes("{B}a{O}{O}{B}b{B}c"), "<b>a</b><b>b</b>c"},
        {Codes("{O}{O}a"), "a"},
        {Codes("{U}a{B}b"), "<u>a<b>b</b></u>"},
    };
    ExpectAll(cases);
}

TEST(ControlCodesToHtml, ResetClosesEverythingInFixedOrder) {
    const Case cases[] = {
        {Codes("{B}{U}{C}4text{O}"), "<b><u>" + kRed + "text</b></u></font>"},
        {Codes("{C}4{U}{B}a{O}b"), kRed + "<u><b>a</b></u></font>b"},
        {Codes("{B}{C}4a"), "<b>" + kRed + "a</b></font>"},
    };
    ExpectAll(cases);
}

TEST(ControlCodesToHtml, ColourSequences) {
    const Case cases[] = {
        {Codes("{C}"), ""},
        {Codes("x{C}"), "x"},
        {Codes("{C},5text"), ",5text"},
        {Codes("{C}12,05text"), "<font style=\"color:blue;background:maroon;\">text</font>"},
        {Codes("{C}123"), "<font style=\"color:blue;\">3</font>"},
        {Codes("{C}1,234"), "<font style=\"color:black;background:orange;\">4</font>"},
        {Codes("{C}12,x"), "<font style=\"color:blue;\">,x</font>"},
        {Codes("{C}04"), kRed + "</font>"},
        {Codes("{C}4,"), kRed + ",</font>"},
        {Codes("{C}16text"), "<font style=\"color:white;\">text</font>"},
        {Codes("{C}99x"), "<font style=\"color:green;\">x</font>"},
        {Codes("{C}4a{O}b"), kRed + "a</font>b"},
        {Codes("{C}4a{C}b"), kRed + "a</font>b"},
        {Codes("{C}\xB2x"), "\xB2x"},
    };
    ExpectAll(cases);
}

TEST(ControlCodesToHtml, BackgroundCarriesOverUntilReset) {
    const Case cases[] = {
        {Codes("{C}4,1a{C}5b"), "<font style=\"color:red;background:black;\">a</font>"
                                "<font style=\"color:maroon;background:black;\">b</font>"},
        {Codes("{C}4,1a{C}b{C}5c"), "<font style=\"color:red;background:black;\">a</font>b"
                                    "<font style=\"color:maroon;\">c</font>"},
        {Codes("{C}4,1a{O}{C}5c"), "<font style=\"color:red;background:black;\">a</font>"
                                   "<font style=\"color:maroon;\">c</font>"},
    };
    ExpectAll(cases);
}

TEST(ControlCodesToHtml, ReverseVideo) {
    const Case cases[] = {
        {Codes("{R}abc"), kReverseDefault + "abc</font>"},
        {Codes("{R}a{R}b"), kReverseDefault + "a</font>b"},
        {Codes("{C}4a{R}b{R}c"), kRed +
                                     "a</font><font style=\"color:#00FFFF;background:#000000;\">b"
                                     "</font>" +
                                     kRed + "c</font>"},
        {Codes("{R}a{C}b"), kReverseDefault + "a</font>" + kReverseDefault + "b</font>"},
        {Codes("{R}a{C}5,12b"),
         kReverseDefault + "a</font><font style=\"color:#7FFFFF;background:#FFFF00;\">b</font>"},
        {Codes("{R}a{O}b{C}c"), kReverseDefault + "a</font>bc"},
    };
    ExpectAll(cases);
}

// Escaping comes first, and the bold and underline tags are in place before
// colour sequences are read: none of them may turn into or hide a digit.
TEST(ControlCodesToHtml, ColourDigitsAreReadAroundOtherConversions) {
    const Case cases[] = {
        {Codes("{C}&5"), "&amp;5"},
        {Codes("{C}4,&5"), kRed + ",&amp;5</font>"},
        {Codes("{C}4\"5"), kRed + "&quot;5</font>"},
        {Codes("{C}1{B}2"), "<font style=\"color:black;\"><b>2</b></font>"},
        {Codes("{C}1,{U}2"), "<font style=\"color:black;\">,<u>2</u></font>"},
        {Codes("{B}{C}4,{O}5"), "<b>" + kRed + ",</b></font>5"},
        {Codes("{C}{B}5"), "<b>5</b>"},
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
    std::string reverseBytes(std::size_t{80} * 1000 * 1000, '\x16');
    EXPECT_THROW(ControlCodesToHtml(std::move(reverseBytes)), std::bad_alloc);
}

// One code repeated: little or no HTML, though each byte on its own could
// become a whole span. Longer than kShortText, so measured before it is
// written.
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
