#include "tarnidx/format/tags_to_control_codes.h"

#include "tarnidx/format/control_codes_to_html.h"
#include "tests/format/literal_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace tarnidx {
namespace {

struct Case {
    std::string input;
    std::string controlText; // what the tags become before the HTML conversion
};

// The converter only returns HTML, so it is compared with the HTML of the
// expected control text; the literal model also shows the text itself.
template <std::size_t N> void ExpectAll(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(literal::TagsToControlText(c.input), c.controlText);
        const std::string html = ControlCodesToHtml(c.controlText);
        EXPECT_EQ(TagsToControlCodes(c.input), html);
        EXPECT_EQ(literal::TagsToControlCodes(c.input), html);
    }
}

TEST(TagsToControlCodes, FixedTagsMatchExactly) {
    const Case cases[] = {
        {"<bold>hi<stop>", "\x02hi\x0F"},
        {"<underline><reverse>x", "\x1F\x16x"},
        {"<BOLD><Bold>< bold><bold ><Color red>", "<BOLD><Bold>< bold><bold ><Color red>"},
        {"<<bold>>", "<\x02>"},
        {"<bold<bold>>", "<bold\x02>"},
        {"<stop<underline>", "<stop\x1F"},
        {"a\x02"
         "b\x03"
         "4c\x0F\x16\x1F",
         "a\x02"
         "b\x03"
         "4c\x0F\x16\x1F"},
    };
    ExpectAll(cases);
}

TEST(TagsToControlCodes, ColourTagsAndTheirNames) {
    const Case cases[] = {
        {"<color>x", "\x03x"},
        {"<color red>x", "\x03"
                         "04x"},
        {"<color RED,blue>x", "\x03"
                              "04,12x"},
        {"<color red,>x", "\x03"
                          "04x"},
        {"<color red, blue>x", "\x03"
                               "04x"},
        {"<color ,blue>x", "\x03x"},
        {"<color  red>x", "\x03x"},
        {"<color >x", "\x03x"},
        {"<color grey>x", "\x03x"},
        {"<color grey,blue>x", "\x03x"},
        {"<color red,blue,green>x", "\x03"
                                    "04x"},
        {"<color red>x,y>", "\x03"
                            "04x,y>"},
        {"<color red>>", "\x03"
                         "04>"},
        {"<color red><color blue>x", "\x03"
                                     "04\x03"
                                     "12x"},
        {"<color blue,red><stop>", "\x03"
                                   "12,04\x0F"},
    };
    ExpectAll(cases);
}

TEST(TagsToControlCodes, TextThatIsNoColourTag) {
    const Case cases[] = {
        {"<colorful>", "<colorful>"},   {"<color=red>", "<color=red>"},
        {"<color,red>", "<color,red>"}, {"<color red", "<color red"},
        {"x<color", "x<color"},         {"<color><color red", "\x03<color red"},
    };
    ExpectAll(cases);
}

// A colour tag runs to the first ">" after "<color", across other tags and
// other "<color"s; fixed tags are already control characters by then.
TEST(TagsToControlCodes, ColourTagsAmongOtherTags) {
    const Case cases[] = {
        {"<color<color red>", "<color\x03"
                              "04"},
        {"<color<color<color>", "<color<color\x03"},
        {"<color=<color>x", "<color=\x03x"},
        {"<colo<color>r>", "<colo\x03r>"},
        {"<color <color red>", "\x03"},
        {"<color red<color>", "\x03"},
        {"<color red,blue <color>x", "\x03"
                                     "04x"},
        {"<color <bold>red>", "\x03"},
        {"<color red<bold>>", "\x03"},
        {"<color re<stop>d>", "\x03"},
        {"<color<bold>>", "<color\x02>"},
    };
    ExpectAll(cases);
}

TEST(TagsToControlCodes, DigitsAfterATag) {
    const Case cases[] = {
        {"<color red>5", "\x03"
                         "045"},
        {"<color red>,5", "\x03"
                          "04,5"},
        {"<color>12 apples", "\x03"
                             "12 apples"},
    };
    ExpectAll(cases);
}

TEST(TagsToControlCodes, EndsAsHtml) {
    EXPECT_EQ(TagsToControlCodes("hi <bold>all<bold> <color red>!"),
              "hi <b>all</b> <font style=\"color:red;\">!</font>");
    EXPECT_EQ(TagsToControlCodes("<Bold>x & <color red"), "&lt;Bold&gt;x &amp; &lt;color red");
    EXPECT_EQ(TagsToControlCodes("<color red>,5"),
              "<font style=\"color:red;background:maroon;\"></font>");
    EXPECT_EQ(TagsToControlCodes("<color>12 apples"), "<font style=\"color:blue;\"> apples</font>");
}

} // namespace
} // namespace tarnidx
