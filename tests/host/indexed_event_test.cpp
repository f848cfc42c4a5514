// The event's text as the four entry points make it, against hand-written
// expectations and the tests' literal model of the event alike.
#include "tarnidx/host/indexed_event.h"

#include "tests/support/control_codes.h"
#include "tests/support/literal_event.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace tarnidx {
namespace {

namespace literal = test::literal;
using test::Codes;

struct Case {
    MessageKind kind;
    std::string sender;
    std::string target;
    std::string text;
    std::string content;
    std::string key; // also the buddy name and the title
    std::optional<std::string> userName;
};

void ExpectEvent(const Case& c) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << static_cast<int>(c.kind) << ", " << testing::PrintToString(c.sender)
                 << ", " << testing::PrintToString(c.target) << ", "
                 << testing::PrintToString(c.text));
    const EventText event = MakeEventText(c.kind, c.sender, c.target, c.text);
    EXPECT_EQ(event.content, c.content);
    EXPECT_EQ(event.conversationKey, c.key);
    EXPECT_EQ(event.BuddyName(), c.key);
    EXPECT_EQ(event.Title(), c.key);
    EXPECT_EQ(event.userName, c.userName);

    const literal::Event expected = literal::EventOf(c.kind, c.sender, c.target, c.text);
    EXPECT_EQ(expected.content, c.content);
    EXPECT_EQ(expected.conversationKey, c.key);
    EXPECT_EQ(expected.userName, c.userName);
}

template <std::size_t N> void ExpectEvents(const Case (&cases)[N]) {
    for (const Case& c : cases)
        ExpectEvent(c);
}

TEST(EventText, KeyBuddyTitleAndUserNameFollowTheEntryPoint) {
    const Case cases[] = {
        {MessageKind::ChannelFromOther, "alice", "#room", "hi", "#room: alice: hi", "#room",
         std::nullopt},
        // The user's own message in a channel still has no user name.
        {MessageKind::ChannelToOther, "alice", "#room", "hi", "#room: alice: hi", "#room",
         std::nullopt},
        // A private talk is keyed by the peer in both directions.
        {MessageKind::PrivateToOther, "me", "bob", "hi", "me: hi", "bob", "me"},
        {MessageKind::PrivateFromOther, "bob", "me", "hi", "bob: hi", "bob", "me"},
        {MessageKind::ChannelFromOther, "alice", "#room", "", "#room: alice: ", "#room",
         std::nullopt},
        {MessageKind::PrivateFromOther, "", "", "", ": ", "", ""},
    };
    ExpectEvents(cases);
}

// Tags are read only in the user's own messages, control codes in everyone's.
TEST(EventText, OwnMessagesGoThroughTheTagsOthersStraightToHtml) {
    const Case cases[] = {
        {MessageKind::ChannelToOther, "me", "#room", "hi <bold>all<bold> <color red>!",
         "#room: me: hi <b>all</b> <font style=\"color:red;\">!</font>", "#room", std::nullopt},
        {MessageKind::ChannelFromOther, "al", "#room", "hi <bold>all<bold>",
         "#room: al: hi &lt;bold&gt;all&lt;bold&gt;", "#room", std::nullopt},
        {MessageKind::PrivateFromOther, "bob", "me", Codes("{B}x{B}"), "bob: <b>x</b>", "bob",
         "me"},
        {MessageKind::PrivateToOther, "me", "bob", Codes("{B}x"), "me: <b>x</b>", "bob", "me"},
    };
    ExpectEvents(cases);
}

// Names go into the HTML document with the text's four escapes and no more:
// a control code in a nick is no formatting. Key, buddy name, title and user
// name stay as the host passed them.
TEST(EventText, NamesAreEscapedInTheContentOnly) {
    const Case cases[] = {
        {MessageKind::ChannelFromOther, "a<b>&\"c\"", "#r&d<", "x",
         "#r&amp;d&lt;: a&lt;b&gt;&amp;&quot;c&quot;: x", "#r&d<", std::nullopt},
        {MessageKind::PrivateToOther, "m&e", "<bob>", "&", "m&amp;e: &amp;", "<bob>", "m&e"},
        {MessageKind::PrivateFromOther, Codes("b{B}o{C}4{O}b"), "'me'", "y",
         Codes("b{B}o{C}4{O}b: y"), Codes("b{B}o{C}4{O}b"), "'me'"},
        {MessageKind::ChannelToOther, "&lt;", "#\x80\xFF", "", "#\x80\xFF: &amp;lt;: ", "#\x80\xFF",
         std::nullopt},
    };
    ExpectEvents(cases);
}

// Every byte as a nick and as a channel, in every kind: the content is the
// literal model's, and only & < > " change.
TEST(EventText, NamesOfEveryByteAgreeWithTheLiteralModel) {
    for (const MessageKind kind : kEveryMessageKind) {
        for (int byte = 0; byte < 256; ++byte) {
            const std::string name = "n" + std::string(1, static_cast<char>(byte)) + "m";
            for (const auto& [sender, target] :
                 {std::pair{name, std::string("#c")}, std::pair{std::string("s"), name}}) {
                const EventText event = MakeEventText(kind, sender, target, "t");
                const literal::Event expected = literal::EventOf(kind, sender, target, "t");
                ASSERT_EQ(event.content, expected.content) << "byte " << byte;
                ASSERT_EQ(event.conversationKey, expected.conversationKey) << "byte " << byte;
                ASSERT_EQ(event.userName, expected.userName) << "byte " << byte;
            }
        }
    }
}

} // namespace
} // namespace tarnidx
