// The replay host's transcript reader: what the end-to-end tests write must
// reach the plug-in byte for byte, and a malformed line must stop the replay.
#include "tools/replay/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Transcript, DecodesEscapesToTheBytesTheHostPasses) {
    struct Case {
        const char* field;
        std::string bytes;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"\\x02bold\\x02 \\x1Fu \\x0304,12c \\x16r \\x0F", "\x02"
                                                           "bold\x02 \x1Fu \x03"
                                                           "04,12c \x16r \x0F"},
        {"caf\\xE9\\xff", "caf\xE9\xFF"},
        {"a\\tb\\nc\\rd\\\\e", "a\tb\nc\rd\\e"},
        {"\\\\x02", "\\x02"},
        {"<bold> & <color red,blue>", "<bold> & <color red,blue>"},
    };
    for (const Case& c : cases) {
        replay::Argument argument;
        std::string error;
        ASSERT_TRUE(replay::DecodeArgument(c.field, argument, error)) << c.field << ": " << error;
        EXPECT_FALSE(argument.isNull) << c.field;
        EXPECT_EQ(argument.text, c.bytes) << c.field;
    }
}

TEST(Transcript, AWholeFieldBackslashZeroIsANullPointer) {
    replay::Argument argument;
    std::string error;
    ASSERT_TRUE(replay::DecodeArgument("\\0", argument, error));
    EXPECT_TRUE(argument.isNull);
    EXPECT_EQ(argument.Pointer(), nullptr);
}

TEST(Transcript, RefusesMalformedFields) {
    for (const char* field : {"\\", "a\\", "\\x", "\\x4", "\\xZZ", "\\x00", "a\\0", "\\q"}) {
        replay::Argument argument;
        std::string error;
        EXPECT_FALSE(replay::DecodeArgument(field, argument, error)) << field;
        EXPECT_FALSE(error.empty()) << field;
    }
}

TEST(Transcript, ReadsMessagesAndPausesSkippingCommentsAndBlankLines) {
    const std::string content = "# a comment\n"
                                "\n"
                                "   \t \n"
                                "channel-to\tme\t#room\thi <bold>x<bold>\r\n"
                                "channel-from\talice\t#room\t\n"
                                "pause\t1100\n"
                                "private-to\tme\tbob\t\\x02b\n"
                                "private-from\tbob\tme\t\\0";
    std::vector<replay::Message> messages;
    std::string error;
    ASSERT_TRUE(replay::ParseTranscript(content, messages, error)) << error;
    ASSERT_EQ(messages.size(), 5u);

    EXPECT_EQ(messages[0].line, 4);
    EXPECT_EQ(messages[0].kind, replay::MessageKind::ChannelToOther);
    EXPECT_EQ(messages[0].sender.text, "me");
    EXPECT_EQ(messages[0].target.text, "#room");
    EXPECT_EQ(messages[0].text.text, "hi <bold>x<bold>"); // the CR is not part of it
    EXPECT_EQ(messages[1].kind, replay::MessageKind::ChannelFromOther);
    EXPECT_EQ(messages[1].text.text, "");
    EXPECT_FALSE(messages[1].text.isNull);
    EXPECT_EQ(messages[2].pauseMilliseconds, 1100u);
    EXPECT_EQ(messages[3].kind, replay::MessageKind::PrivateToOther);
    EXPECT_EQ(messages[3].text.text, "\x02"
                                     "b");
    EXPECT_EQ(messages[4].kind, replay::MessageKind::PrivateFromOther);
    EXPECT_TRUE(messages[4].text.isNull);
    EXPECT_STREQ(replay::ExportName(messages[4].kind), "IndexPrivateTalkFromOther");
}

TEST(Transcript, NamesTheFirstMalformedLine) {
    struct Case {
        const char* content;
        const char* errorStart;
    };
    const Case cases[] = {
        {"channel-to\tme\t#room\n", "line 1: expected 4"},
        {"# ok\nchannel-to\tme\t#room\thi\tmore\n", "line 2: expected 4"},
        {"channel-sideways\tme\t#room\thi\n", "line 1: unknown entry point"},
        {"channel-to\tme\t#room\t\\x0\n", "line 1: text: "},
        {"channel-to\tme\t#ro\\om\thi\n", "line 1: target: "},
        {"pause\t0\n", "line 1: a pause"},
        {"pause\t1s\n", "line 1: a pause"},
        {"pause\n", "line 1: a pause"},
    };
    for (const Case& c : cases) {
        std::vector<replay::Message> messages;
        std::string error;
        EXPECT_FALSE(replay::ParseTranscript(c.content, messages, error)) << c.content;
        EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << c.content << " gave: " << error;
    }
}

TEST(Transcript, StretchesTheChosenTextsToTheirSizeTheLastCopyCutShort) {
    std::vector<replay::Message> messages(4);
    messages[0].line = 1;
    messages[0].text = "abc";
    messages[1].line = 2;
    messages[1].text = "xy";
    messages[2].line = 3;
    messages[2].text.isNull = true;
    messages[3].line = 4;
    messages[3].text = "";
    std::vector<replay::Message> all = messages;
    replay::StretchTexts(all, 7, 0);
    EXPECT_EQ(all[0].text.text, "abcabca");
    EXPECT_EQ(all[1].text.text, "xyxyxyx");
    EXPECT_TRUE(all[2].text.isNull);
    EXPECT_EQ(all[3].text.text, "");
    replay::StretchTexts(messages, 6, 2);
    EXPECT_EQ(messages[0].text.text, "abc");
    EXPECT_EQ(messages[1].text.text, "xyxyxy");
}

} // namespace
