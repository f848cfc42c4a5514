/*
 * Checks the conversion of angle-bracket tags to HTML, which goes by way of control characters.
 * Most tests are tables of an input and the control text expected from it, and ExpectAll takes
 * each row through both the converter and the literal model. The last test spells out the final
 * HTML instead, so its expectations do not depend on ControlCodesToHtml.
 */
#include "tarnidx/format/tags_to_control_codes.h"

#include "tarnidx/format/control_codes_to_html.h"
#include "tests/support/control_codes.h"
#include "tests/support/literal_model.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace tarnidx {
namespace {

// The literal model (literal::) and Codes.
using namespace test;

struct Case {
    std::string input;
    // Not yet escaped for HTML, so a "<" that belongs to no tag stands here as itself.
    std::string controlText; // what the tags become before the HTML conversion
};

// The converter only returns HTML, so it is compared with the HTML of the
// expected control text; the literal model also shows the text itself.
template <std::size_t N> void ExpectAll(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        // A failed check below does not end the loop, so this trace ties each failure to its row.
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(literal::TagsToControlText(c.input), c.controlText);
        const std::string html = ControlCodesToHtml(c.controlText);
        // If this check alone fails, the literal model still agrees with the row and the
        // difference lies in the converter.
        EXPECT_EQ(TagsToControlCodes(c.input), html);
        EXPECT_EQ(literal::TagsToControlCodes(c.input), html);
    }
}

TEST(TagsToControlCodes, FixedTagsMatchExactly) {
    // An incomplete tag stays as text without hiding a whole one inside it: "<bold<bold>>" keeps
    // "<bold", turns "<bold>" into {B} and keeps the last ">".
    const Case cases[] = {
        {"<bold>hi<stop>", Codes("{B}hi{O}")},
        {"<underline><reverse>x", Codes("{U}{R}x")},
        {"<BOLD><Bold>< bold><bold ><Color red>", "<BOLD><Bold>< bold><bold ><Color red>"},
        {"<<bold>>", Codes("<{B}>")},
        {"<bold<bold>>", Codes("<bold{B}>")},
        {"<stop<underline>", Codes("<stop{U}")},
        {Codes("a{B}b{C}4c{O}{R}{U}"), Codes("a{B}b{C}4c{O}{R}{U}")},
    };
    ExpectAll(cases);
}

TEST(TagsToControlCodes, ColourTagsAndTheirNames) {
    // Commas split the names: the first is the foreground, the second the background, and a third
    // is ignored. Spaces count as part of a name, so " blue" is unknown and "red, blue" gives only
    // 04. Without a known foreground the background is dropped too.
    const Case cases[] = {
        {"<color>x", Codes("{C}x")},
        {"<color red>x", Codes("{C}04x")},
        {"<color RED,blue>x", Codes("{C}04,12x")},
        {"<color red,>x", Codes("{C}04x")},
        {"<color red, blue>x", Codes("{C}04x")},
        {"<color ,blue>x", Codes("{C}x")},
        {"<color  red>x", Codes("{C}x")},
        {"<color >x", Codes("{C}x")},
        {"<color grey>x", Codes("{C}x")},
        {"<color grey,blue>x", Codes("{C}x")},
        {"<color red,blue,green>x", Codes("{C}04x")},
        {"<color red>x,y>", Codes("{C}04x,y>")},
        {"<color red>>", Codes("{C}04>")},
        {"<color red><color blue>x", Codes("{C}04{C}12x")},
        {"<color blue,red><stop>", Codes("{C}12,04{O}")},
    };
    ExpectAll(cases);
}

TEST(TagsToControlCodes, TextThatIsNoColourTag) {
    const Case cases[] = {
        {"<colorful>", "<colorful>"},   {"<color=red>", "<color=red>"},
        {"<color,red>", "<color,red>"}, {"<color red", "<color red"},
        {"x<color", "x<color"},         {"<color><color red", Codes("{C}<color red")},
    };
    ExpectAll(cases);
}

// A colour tag runs to the first ">" after "<color", across other tags and
// other "<color"s; fixed tags are already control characters by then.
TEST(TagsToControlCodes, ColourTagsAmongOtherTags) {
    // In "<color <bold>red>" the name is already {B} followed by "red", which is unknown, so a
    // bare {C} remains and the bold code is lost with the name.
    const Case cases[] = {
        {"<color<color red>", Codes("<color{C}04")},
        {"<color<color<color>", Codes("<color<color{C}")},
        {"<color=<color>x", Codes("<color={C}x")},
        {"<colo<color>r>", Codes("<colo{C}r>")},
        {"<color <color red>", Codes("{C}")},
        {"<color red<color>", Codes("{C}")},
        {"<color red,blue <color>x", Codes("{C}04x")},
        {"<color <bold>red>", Codes("{C}")},
        {"<color red<bold>>", Codes("{C}")},
        {"<color re<stop>d>", Codes("{C}")},
        {"<color<bold>>", Codes("<color{B}>")},
    };
    ExpectAll(cases);
}

TEST(TagsToControlCodes, DigitsAfterATag) {
    // Nothing separates a tag's code from the text behind it, so ",5" after red reads as a
    // background.
    const Case cases[] = {
        {"<color red>5", Codes("{C}045")},
        {"<color red>,5", Codes("{C}04,5")},
        {"<color>12 apples", Codes("{C}12 apples")},
    };
    ExpectAll(cases);
}

TEST(TagsToControlCodes, EndsAsHtml) {
    EXPECT_EQ(TagsToControlCodes("hi <bold>all<bold> <color red>!"),
              "hi <b>all</b> <font style=\"color:red;\">!</font>");
    EXPECT_EQ(TagsToControlCodes("<Bold>x & <color red"), "&lt;Bold&gt;x &amp; &lt;color red");
    // The ",5" went into the colour sequence as maroon, which leaves the element empty.
    EXPECT_EQ(TagsToControlCodes("<color red>,5"),
              "<font style=\"color:red;background:maroon;\"></font>");
    EXPECT_EQ(TagsToControlCodes("<color>12 apples"), "<font style=\"color:blue;\"> apples</font>");
}

} // namespace
} // namespace tarnidx
