// The real tarnidx.dll under load, under faults and with bad input, driven by
// the replay host into the stand-in desktop search under Wine. Each test
// bounds its own run: a replay that overruns its time is ended and fails.
//
// Every figure that a test measures (calls, events, memory, time) is printed
// as a "figure:" line, so that a run's log shows them.
#include "tarnidx/owners.h"
#include "tests/format/literal_model.h"
#include "tests/support/replay_fixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using e2e::AnsiToUtf8;
using e2e::Content;
using e2e::ConversationId;
using e2e::JsonValue;
using e2e::Message;
using e2e::OutputLine;
using e2e::ProgramResult;
using e2e::Property;
using e2e::PropertyNames;
using e2e::Tagged;
using e2e::TranscriptLine;
using replay::MessageKind;
using replay::TranscriptWord;

constexpr MessageKind ChannelTo = MessageKind::ChannelToOther;
constexpr MessageKind ChannelFrom = MessageKind::ChannelFromOther;
constexpr MessageKind PrivateTo = MessageKind::PrivateToOther;
constexpr MessageKind PrivateFrom = MessageKind::PrivateFromOther;

::testing::Environment* const g_registration =
    ::testing::AddGlobalTestEnvironment(new e2e::RegisterStandinServer);

class Reliability : public e2e::ReplayTest {
  protected:
    // On a single-threaded apartment: one channel message whose text, as a
    // transcript writes it, is repeated to size bytes, then a short one.
    ProgramResult ReplayLongTextThenAnother(const std::string& textInTranscript, size_t size,
                                            DWORD& milliseconds) {
        ClearLog();
        const std::vector<std::string> lines = {
            Tagged("channel-from\talice\t#huge@\t" + textInTranscript),
            Tagged("channel-from\talice\t#huge@\tthe next message"),
        };
        const DWORD started = ::GetTickCount();
        ProgramResult result = Replay(
            lines, L"--apartment sta --stretch-line 1 --stretch-text " + std::to_wstring(size),
            300000);
        milliseconds = ::GetTickCount() - started;
        return result;
    }
};

constexpr char kStaUnchanged[] = "requested=sta before=sta after_calls=sta after_host_uninit=none";
constexpr char kNoStandinObjectsLeft[] = "live objects after the calls: 0";

void Figure(const std::string& what) {
    std::printf("figure: %s\n", what.c_str());
    std::fflush(stdout);
}

// The replay's line with its count of calls and their wall time.
std::string ReplaySummary(const std::string& output) {
    const size_t calls = output.find(" calls in ");
    if (calls == std::string::npos)
        return "(no summary)";
    const size_t start = output.rfind('\n', calls);
    const size_t end = output.find_first_of("\r\n", calls);
    return output.substr(start == std::string::npos ? 0 : start + 1,
                         end == std::string::npos ? std::string::npos : end - start - 1);
}

unsigned long ReplayedCalls(const std::string& output) {
    const std::string summary = ReplaySummary(output);
    const size_t equals = summary.find(" = ");
    return equals == std::string::npos ? 0
                                       : std::strtoul(summary.c_str() + equals + 3, nullptr, 10);
}

// "memory: after N calls: private bytes B", by N.
std::map<unsigned long, long long> PrivateBytesByCalls(const std::string& output) {
    std::map<unsigned long, long long> bytes;
    const std::string prefix = "memory: after ";
    for (size_t at = output.find(prefix); at != std::string::npos;
         at = output.find(prefix, at + 1)) {
        char* end = nullptr;
        const unsigned long calls = std::strtoul(output.c_str() + at + prefix.size(), &end, 10);
        const char* figure = std::strstr(end, "private bytes ");
        if (figure)
            bytes[calls] = std::strtoll(figure + 14, nullptr, 10);
    }
    return bytes;
}

// --- The entry points, as the tests predict what each sends -----------------

// The event a message must give, its text converted as the formatting's
// literal model says.
replay::ExpectedEvent Expected(const Message& message) {
    const std::string html = replay::IsOwnMessage(message.kind)
                                 ? tarnidx::literal::TagsToControlCodes(message.text)
                                 : tarnidx::literal::ControlCodesToHtml(message.text);
    return replay::ExpectedEventOf(message.kind, message.sender, message.target, html);
}

// Compares one logged event with what the message must send; empty when
// they agree, else what differs.
std::string EventMismatch(const JsonValue& event, const Message& message) {
    const replay::ExpectedEvent expected = Expected(message);
    std::vector<std::string> names = {"message_time", "format", "content",
                                      "buddy_name",   "title",  "conversation_id"};
    if (expected.userName)
        names.push_back("user_name");
    std::string mismatch;
    if (PropertyNames(event) != names)
        mismatch += " properties";
    if (Content(event) != AnsiToUtf8(expected.content))
        mismatch += " content=" + Content(event).substr(0, 200);
    const std::string key = AnsiToUtf8(expected.conversationKey);
    if (Property(event, "buddy_name")["value"].text != key)
        mismatch += " buddy_name";
    if (Property(event, "title")["value"].text != key)
        mismatch += " title";
    if (expected.userName &&
        Property(event, "user_name")["value"].text != AnsiToUtf8(*expected.userName))
        mismatch += " user_name";
    return mismatch;
}

// What the store holds for a conversation key, read the way the plug-in
// reads it; false when the value is missing.
bool StoredConversationId(const std::string& key, std::uint32_t& id) {
    tarnidx::unique_hkey store;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\TarnwickIndexing", 0, KEY_READ,
                        store.put()) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = sizeof id;
    return ::RegQueryValueExA(store.get(), (key + "_ID").c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(&id), &size) == ERROR_SUCCESS &&
           type == REG_DWORD && size == sizeof id;
}

// --- Load ----------------------------------------------------------------------

TEST_F(Reliability, SoakOfAHundredThousandCallsKeepsMemoryAndReleasesEveryReference) {
    // All four entry points; texts plain and formatted, short and long enough
    // to leave the strings' inline buffers, on a handful of conversations.
    const std::vector<std::string> lines = {
        Tagged("channel-to\tme\t#soak@\thi <bold>all<bold> <color red,blue>!<stop> and words"),
        Tagged(
            "channel-from\talice\t#soak@\t\\x02b\\x02 \\x1Fu\\x1F \\x0304,12c\\x0F \\x16r & <t>"),
        Tagged("private-to\tme\tbob@\tplain words, long enough to need the heap: 0123456789"),
        Tagged("private-from\tbob@\tme\tcaf\\xE9 \\x0312\\x16x\\x16 \"quoted\""),
        Tagged("channel-from\tcarol-with-a-long-nick\t#another-soak-channel@\tshort"),
        Tagged("channel-to\tme\t#another-soak-channel@\t<reverse>inverse<reverse><color>"),
        Tagged("private-to\tme\tdave-with-a-long-nick@\t"),
        Tagged("private-from\tdave-with-a-long-nick@\tme\t\\x03\\x02\\x1F\\x16\\x0F"),
    };
    const unsigned calls = 100000;
    const unsigned repeat = calls / static_cast<unsigned>(lines.size());
    LogNothing();
    ProgramResult result = Replay(
        lines, L"--apartment sta --memory-every 10000 --repeat " + std::to_wstring(repeat), 600000);
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    ASSERT_EQ(ReplayedCalls(result.output), calls) << result.output;

    // From the end of the first 10,000 calls to the end of the last: what
    // the first calls set up once (the stand-in, COM's caches) is in both.
    const std::map<unsigned long, long long> bytes = PrivateBytesByCalls(result.output);
    ASSERT_EQ(bytes.size(), 10u) << result.output;
    const long long growth = bytes.at(calls) - bytes.at(10000);
    EXPECT_LT(growth, 1 << 20);
    EXPECT_EQ(OutputLine(result.output, "com: thread 0 "), kStaUnchanged);
    // The host's apartment keeps the stand-in loaded, so its count is there
    // to read: every object the plug-in made it create is gone.
    EXPECT_EQ(OutputLine(result.output, "standin: "), kNoStandinObjectsLeft);
    Figure("soak: " + std::to_string(calls) + " calls; private bytes after 10000 calls " +
           std::to_string(bytes.at(10000)) + ", after " + std::to_string(calls) + " calls " +
           std::to_string(bytes.at(calls)) + ", growth " + std::to_string(growth) + " bytes; " +
           ReplaySummary(result.output));
}

TEST_F(Reliability, EightApartmentsAtOnceEachGetEveryEventOnceAndTheirOwnConversations) {
    // Each thread appends ~T to every nick and channel, so that its keys are
    // its own, and marks each text with [T.R.L] (thread, repetition, line).
    const std::vector<Message> messages = {
        {ChannelTo, "me", Tagged("#room@"), "hi <bold>all<bold> & <color red>you"},
        {ChannelFrom, "alice", Tagged("#room@"), "\x02x\x02 <y> \0034,1z"}, // \003: colour
        {PrivateTo, "me", Tagged("bob@"), "hello <underline>there"},
        {PrivateFrom, Tagged("bob@"), "me", "\x16hi\x16 \"there\""},
    };
    const unsigned threads = 8;
    const unsigned callsPerThread = 10000;
    const unsigned repeat = callsPerThread / static_cast<unsigned>(messages.size());
    std::vector<std::string> lines;
    for (const Message& message : messages)
        lines.push_back(TranscriptLine(message));
    ProgramResult result =
        Replay(lines,
               L"--apartment sta --thread-names --mark-calls --threads " +
                   std::to_wstring(threads) + L" --repeat " + std::to_wstring(repeat),
               600000);
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    ASSERT_EQ(ReplayedCalls(result.output), threads * callsPerThread) << result.output;
    for (unsigned thread = 0; thread < threads; ++thread) {
        EXPECT_EQ(OutputLine(result.output, "com: thread " + std::to_string(thread) + " "),
                  kStaUnchanged);
    }
    EXPECT_EQ(OutputLine(result.output, "standin: "), kNoStandinObjectsLeft);

    // The message that thread T sent as line L of repetition R.
    auto sent = [&](unsigned thread, unsigned repetition, unsigned line) {
        Message message = messages[line - 1];
        const std::string suffix = "~" + std::to_string(thread);
        message.sender += suffix;
        message.target += suffix;
        message.text += " [" + std::to_string(thread) + "." + std::to_string(repetition) + "." +
                        std::to_string(line) + "]";
        return message;
    };
    std::vector<bool> arrived(threads * repeat * messages.size());
    unsigned long events = 0;
    unsigned long duplicates = 0;
    unsigned long mismatches = 0;
    std::map<std::string, std::set<std::uint32_t>> idsByKey;
    ForEachRecord([&](const JsonValue& record) {
        if (record["kind"].text != "event")
            return;
        ++events;
        const std::string content = Content(record);
        unsigned thread = 0;
        unsigned repetition = 0;
        unsigned line = 0;
        const size_t mark = content.rfind(" [");
        if (mark == std::string::npos ||
            std::sscanf(content.c_str() + mark, " [%u.%u.%u]", &thread, &repetition, &line) != 3 ||
            thread >= threads || repetition >= repeat || line < 1 || line > messages.size()) {
            ADD_FAILURE() << "an event of no call: " << content;
            return;
        }
        const size_t index = (thread * repeat + repetition) * messages.size() + line - 1;
        if (arrived[index]) {
            ++duplicates;
            return;
        }
        arrived[index] = true;
        const Message message = sent(thread, repetition, line);
        const std::string mismatch = EventMismatch(record, message);
        if (!mismatch.empty() && ++mismatches <= 5)
            ADD_FAILURE() << TranscriptLine(message) << ":" << mismatch;
        idsByKey[Expected(message).conversationKey].insert(ConversationId(record));
    });
    EXPECT_EQ(events, static_cast<unsigned long>(arrived.size()));
    EXPECT_EQ(duplicates, 0u);
    EXPECT_EQ(mismatches, 0u);

    // Each key belongs to one thread, whose calls follow one another within
    // the window: one conversation each, and the store holds its id.
    EXPECT_EQ(idsByKey.size(), 2u * threads);
    for (const auto& key : idsByKey) {
        SCOPED_TRACE(key.first);
        ASSERT_EQ(key.second.size(), 1u);
        std::uint32_t stored = 0;
        ASSERT_TRUE(StoredConversationId(key.first, stored));
        EXPECT_EQ(stored, *key.second.begin());
    }
    Figure("threads: " + std::to_string(threads) + " STA threads x " +
           std::to_string(callsPerThread) + " calls, " + std::to_string(events) + " events, " +
           std::to_string(duplicates) + " duplicates; " + ReplaySummary(result.output));
}

struct ApartmentCase {
    const wchar_t* option;
    const char* state; // what the host's probe reports for it
};

void PrintTo(const ApartmentCase& c, std::ostream* out) {
    *out << c.state;
}

class ReliabilityApartment : public Reliability,
                             public ::testing::WithParamInterface<ApartmentCase> {};

TEST_P(ReliabilityApartment, KeepsItsComStateOverThousandsOfCalls) {
    // One unbalanced CoUninitialize or one CoInitialize too many, in any of
    // the calls, shows after the calls or after the host's own uninit.
    const ApartmentCase& c = GetParam();
    const std::vector<std::string> lines = {
        Tagged("channel-to\tme\t#apartment@\ta <bold>b"),
        Tagged("channel-from\talice\t#apartment@\t\\x02c"),
        Tagged("private-to\tme\tbob@\td"),
        Tagged("private-from\tbob@\tme\te"),
    };
    const unsigned repeat = 1000;
    ProgramResult result = Replay(
        lines, std::wstring(L"--apartment ") + c.option + L" --repeat " + std::to_wstring(repeat),
        300000);
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    const std::string state = c.state;
    EXPECT_EQ(OutputLine(result.output, "com: thread 0 "),
              "requested=" + state + " before=" + state + " after_calls=" + state +
                  " after_host_uninit=none");
    // In the MTA the plug-in's own CoInitialize fails, and the events go out
    // all the same.
    size_t events = 0;
    ForEachRecord([&](const JsonValue& record) { events += record["kind"].text == "event"; });
    EXPECT_EQ(events, lines.size() * repeat);
    EXPECT_EQ(OutputLine(result.output, "standin: "), kNoStandinObjectsLeft);
    Figure(std::string("apartment ") + c.state + ": " + std::to_string(events) + " events; " +
           ReplaySummary(result.output));
}

INSTANTIATE_TEST_SUITE_P(Apartments, ReliabilityApartment,
                         ::testing::Values(ApartmentCase{L"sta", "sta"},
                                           ApartmentCase{L"mta", "mta"}),
                         [](const ::testing::TestParamInfo<ApartmentCase>& info) {
                             return std::string(info.param.state);
                         });

// --- Bad input -----------------------------------------------------------------

// Every byte from 0x01 to 0xFF, in order, then backwards.
std::string EveryByte() {
    std::string bytes;
    for (int byte = 1; byte <= 0xFF; ++byte)
        bytes += static_cast<char>(byte);
    for (int byte = 0xFF; byte >= 1; --byte)
        bytes += static_cast<char>(byte);
    return bytes;
}

TEST_F(Reliability, NullsEmptiesAndEveryByteInEveryPositionOfEveryEntryPoint) {
    const std::string nick = "nick";
    const std::string where = Tagged("#where@");
    const std::string text = "text";
    const std::string field[3] = {nick, where, text};
    std::vector<std::string> lines;
    std::vector<Message> sending;
    for (MessageKind kind : replay::kEveryMessageKind) {
        // A null pointer in positions 1, 5 or 6, alone or together: the call
        // returns at once, and nothing reaches the platform.
        for (int nulls = 1; nulls < 8; ++nulls) {
            std::string line = TranscriptWord(kind);
            for (int position = 0; position < 3; ++position)
                line += "\t" + (nulls & (1 << position) ? std::string("\\0") : field[position]);
            lines.push_back(line);
        }
        // Empty strings in the same positions: they are sent as such.
        for (int empties = 1; empties < 8; ++empties) {
            Message message{kind, empties & 1 ? "" : nick, empties & 2 ? "" : where,
                            empties & 4 ? "" : text};
            lines.push_back(TranscriptLine(message));
            sending.push_back(message);
        }
        // Every byte but NUL in each string: control bytes, HTML specials,
        // and 0x80 to 0xFF, also right after a colour code (\003), where
        // none is a digit.
        const Message everyByte{kind, EveryByte() + Tagged("@"), "#" + EveryByte() + Tagged("@"),
                                EveryByte() + "\003\xB9,\xB2 \0039\xB9 \0031,\xFF"};
        lines.push_back(TranscriptLine(everyByte));
        sending.push_back(everyByte);
    }
    const Message last{ChannelFrom, nick, where, "the end"};
    lines.push_back(TranscriptLine(last));
    sending.push_back(last);
    // The host passes garbage in positions 2 to 4, three kinds in turn (one
    // an address that faults when read); three rounds, and a count of calls
    // per round that three does not divide, give each line every kind.
    ASSERT_NE(lines.size() % 3, 0u);
    ProgramResult result = Replay(lines, L"--apartment sta --repeat 3");
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(OutputLine(result.output, "com: thread 0 "), kStaUnchanged);
    EXPECT_EQ(OutputLine(result.output, "standin: "), kNoStandinObjectsLeft);

    std::vector<JsonValue> records = Records();
    std::vector<JsonValue> events = OfKind(records, "event");
    // Besides the events, only the one registration of the first message.
    EXPECT_EQ(records.size() - events.size(), 5u);
    ASSERT_EQ(events.size(), 3 * sending.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const Message& message = sending[i % sending.size()];
        EXPECT_EQ(EventMismatch(events[i], message), "") << TranscriptLine(message);
    }
    Figure("bad input: " + std::to_string(ReplayedCalls(result.output)) + " calls, " +
           std::to_string(events.size()) + " events");
}

TEST_F(Reliability, AConversationKeyTooLongForAValueNameStillSendsAndLaterKeysWork) {
    // The registry allows value names of 16,383 characters; the store adds
    // "_Time" (5) and "_ID" (3) to the key. Keys around that limit and far
    // past it (past what the counted UTF-16 strings of the registry's calls
    // can hold), then an ordinary key; each sends twice, a pause apart, so
    // that a second message of a conversation that was not kept gets an id of
    // its own.
    std::vector<std::string> keys;
    for (size_t length : {16378, 16380, 16381, 16384, 40000, 70000}) {
        std::string key = Tagged("#long" + std::to_string(length) + "@-");
        key.resize(length, 'k');
        keys.push_back(key);
    }
    keys.push_back(Tagged("#after-the-long-keys@"));
    std::vector<Message> messages;
    std::vector<std::string> lines;
    for (const char* text : {"first", "second"}) {
        if (!lines.empty())
            lines.push_back("pause\t1100");
        for (const std::string& key : keys) {
            messages.push_back({ChannelFrom, "alice", key, text});
            lines.push_back(TranscriptLine(messages.back()));
        }
    }
    ProgramResult result = Replay(lines, L"--apartment sta");
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(OutputLine(result.output, "com: thread 0 "), kStaUnchanged);

    std::vector<JsonValue> events = Events();
    ASSERT_EQ(events.size(), messages.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(EventMismatch(events[i], messages[i]), "") << "message " << i;
        EXPECT_NE(ConversationId(events[i]), 0u) << "message " << i;
    }
    std::string figures;
    for (size_t k = 0; k < keys.size(); ++k) {
        std::uint32_t stored = 0;
        const bool kept = StoredConversationId(keys[k], stored);
        const std::uint32_t first = ConversationId(events[k]);
        const std::uint32_t second = ConversationId(events[keys.size() + k]);
        figures += " " + std::to_string(keys[k].size()) + ": " +
                   (first == second ? "one conversation" : "two conversations") +
                   (kept ? ", id stored;" : ", no id stored;");
        // Where both names fit, the store works as for any key, and so it
        // does for the key after all of them.
        if (k == 0 || k + 1 == keys.size()) {
            SCOPED_TRACE(keys[k].substr(0, 40));
            EXPECT_EQ(first, second);
            EXPECT_TRUE(kept);
            EXPECT_EQ(stored, second);
        }
    }
    Figure("long keys:" + figures);
}

// A pseudo-random text dense with formatting: most pieces are control codes
// (colour sequences of every shape, also unfinished ones), markup tags (ours,
// others' and broken ones), HTML specials, other control bytes and bytes
// above 0x7F, between short runs of plain text.
std::string DenseFormattingText(size_t size, std::uint32_t seed) {
    // \003 is the colour code, written in octal so that the digits after it
    // stay digits of the text. One row per kind of piece:
    // clang-format off
    static const char* const kPieces[] = {
        "\x02", "\x1F", "\x16", "\x0F",
        "\003", "\0034", "\00312", "\0034,1", "\00312,05", "\0031,234", "\00312,x", "\003,5",
        "\00399", "\003\xB9",
        "<bold>", "<underline>", "<reverse>", "<stop>", "<color>", "<color red>",
        "<color white,green>", "<color Blue,YELLOW>", "<color nosuch>", "<colorful>", "<Bold>",
        "<color red,>",
        "&", "<", ">", "\"", "&amp;", "'",
        "\x01", "\x07", "\x1D", "\x7F", "\t",
        "\x80", "\xA0", "\xE9", "\xFF", "\x81",
    };
    // clang-format on
    static const char kPlain[] = "abcdefghijklmnopqrstuvwxyz ABCXYZ 0123456789 ,.";
    std::uint32_t state = seed;
    auto next = [&state](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    std::string text;
    while (text.size() < size) {
        if (next(100) < 45) {
            for (std::uint32_t n = 1 + next(6); n > 0; --n)
                text += kPlain[next(sizeof kPlain - 1)];
        } else {
            text += kPieces[next(sizeof kPieces / sizeof kPieces[0])];
        }
    }
    // The end closes a colour tag left open and resets every run, so that
    // copies of the text convert each as if alone.
    text += ">\x0F";
    return text;
}

std::string Repeated(const std::string& text, size_t copies) {
    std::string out;
    for (size_t i = 0; i < copies; ++i)
        out += text;
    return out;
}

TEST_F(Reliability, SixteenMebibytesDenseWithCodesAndTagsConvertAsTheModelSays) {
    // The model rewrites its text in place, far too slowly for 16 MiB: the
    // text is copies of a period, and the model shows on two copies that
    // each converts alone. The period's odd length puts the copies at every
    // offset of the converter's blocks.
    std::string period = DenseFormattingText(12000, 20240229);
    if (period.size() % 2 == 0)
        period.insert(0, "a");
    const std::string modelOthers = tarnidx::literal::ControlCodesToHtml(period);
    const std::string modelOwn = tarnidx::literal::TagsToControlCodes(period);
    ASSERT_EQ(tarnidx::literal::ControlCodesToHtml(period + period), Repeated(modelOthers, 2));
    ASSERT_EQ(tarnidx::literal::TagsToControlCodes(period + period), Repeated(modelOwn, 2));
    // The content is compared piece by piece in UTF-8, which holds only in a
    // code page of one byte per character.
    CPINFO codePage = {};
    ASSERT_TRUE(::GetCPInfo(CP_ACP, &codePage));
    ASSERT_EQ(codePage.MaxCharSize, 1u);

    const size_t copies = ((16u << 20) + period.size() - 1) / period.size();
    const size_t size = copies * period.size();
    const Message own{ChannelTo, "me", Tagged("#dense@"), period};
    const Message others{ChannelFrom, "alice", Tagged("#dense@"), period};
    const DWORD started = ::GetTickCount();
    ProgramResult result =
        Replay({TranscriptLine(own), TranscriptLine(others)},
               L"--apartment sta --stretch-text " + std::to_wstring(size), 300000);
    const DWORD replayMilliseconds = ::GetTickCount() - started;
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(OutputLine(result.output, "com: thread 0 "), kStaUnchanged);
    EXPECT_EQ(OutputLine(result.output, "standin: "), kNoStandinObjectsLeft);

    const Message* const sent[] = {&own, &others};
    const std::string pieces[] = {AnsiToUtf8(modelOwn), AnsiToUtf8(modelOthers)};
    size_t events = 0;
    std::string figures;
    ForEachRecord([&](const JsonValue& record) {
        if (record["kind"].text != "event" || events >= 2)
            return;
        const size_t which = events++;
        const Message& message = *sent[which];
        SCOPED_TRACE(TranscriptWord(message.kind));
        const std::string& content = Content(record);
        const std::string prefix = AnsiToUtf8(
            replay::ExpectedEventOf(message.kind, message.sender, message.target, "").content);
        const std::string& piece = pieces[which];
        ASSERT_EQ(content.size(), prefix.size() + copies * piece.size());
        ASSERT_EQ(content.compare(0, prefix.size(), prefix), 0);
        for (size_t copy = 0; copy < copies; ++copy) {
            ASSERT_EQ(content.compare(prefix.size() + copy * piece.size(), piece.size(), piece), 0)
                << "copy " << copy << " of " << copies;
        }
        figures += std::string(" ") + TranscriptWord(message.kind) + " content " +
                   std::to_string(content.size()) + " bytes;";
    });
    EXPECT_EQ(events, 2u);
    Figure("dense text: " + std::to_string(size) + " bytes (" + std::to_string(copies) +
           " copies of " + std::to_string(period.size()) + ")," + figures + " replay " +
           std::to_string(replayMilliseconds) + " ms");
}

TEST_F(Reliability, ATextTooLargeToConvertReturnsNormallyAndTheNextMessageGoesOut) {
    // Reverse video toggled at every byte: each byte opens or closes a span,
    // 27.5 bytes of HTML a byte on average, about 1.7 GiB from 64 MiB and
    // 2 GiB from 80 MB, more than a 32-bit process can give. The message may
    // be lost; the host's thread and the next message may not.
    struct Case {
        const char* name;
        size_t size;
    };
    const Case cases[] = {
        {"64 MiB", 64u << 20},
        // 55 bytes for each of these would pass 4 GiB, past what a 32-bit
        // size can count.
        {"80 MB", 80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD milliseconds = 0;
        ProgramResult result = ReplayLongTextThenAnother("\\x16", c.size, milliseconds);
        ASSERT_FALSE(result.timedOut) << result.output;
        ASSERT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_EQ(OutputLine(result.output, "com: thread 0 "), kStaUnchanged);
        EXPECT_EQ(OutputLine(result.output, "standin: "), kNoStandinObjectsLeft);
        std::vector<std::string> contents;
        ForEachRecord([&](const JsonValue& record) {
            if (record["kind"].text == "event")
                contents.push_back(Content(record).substr(0, 100));
        });
        ASSERT_FALSE(contents.empty());
        EXPECT_EQ(contents.back(), Tagged("#huge@: alice: the next message"));
        Figure(std::string("too large: ") + c.name + " of 0x16, exit code " +
               std::to_string(result.exitCode) + ", " + std::to_string(contents.size()) +
               " events, " + std::to_string(milliseconds) + " ms");
    }
}

TEST_F(Reliability, TensOfMillionsOfOneCodeConvertAsTheModelSays) {
    // Each of these bytes could become a whole span, so sizing for the worst
    // case would refuse the bare codes, whose HTML is empty; they must go out
    // as the model says. A pair of 0x16 is a whole span, 27.5 bytes a byte:
    // its HTML and the text's UTF-16 copy fit a 32-bit process only at some
    // millions of bytes.
    struct Case {
        const char* name;
        const char* unit;
        const char* unitInTranscript;
        size_t size;
    };
    const Case cases[] = {
        {"bare 0x03", "\x03", "\\x03", 30000000u},
        {"bare 0x0F", "\x0F", "\\x0F", 30000000u},
        {"0x16 pairs", "\x16\x16", "\\x16\\x16", 4000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string unitHtml = tarnidx::literal::ControlCodesToHtml(c.unit);
        ASSERT_EQ(tarnidx::literal::ControlCodesToHtml(Repeated(c.unit, 3)), Repeated(unitHtml, 3));
        const size_t copies = c.size / std::strlen(c.unit);
        DWORD milliseconds = 0;
        ProgramResult result = ReplayLongTextThenAnother(c.unitInTranscript, c.size, milliseconds);
        ASSERT_FALSE(result.timedOut) << result.output;
        ASSERT_EQ(result.exitCode, 0u) << result.output;
        EXPECT_EQ(OutputLine(result.output, "standin: "), kNoStandinObjectsLeft);

        const std::string prefix = Tagged("#huge@: alice: ");
        std::vector<std::string> contents;
        ForEachRecord([&](const JsonValue& record) {
            if (record["kind"].text != "event")
                return;
            const std::string& content = Content(record);
            if (contents.empty()) {
                ASSERT_EQ(content.size(), prefix.size() + copies * unitHtml.size());
                ASSERT_EQ(content.compare(0, prefix.size(), prefix), 0);
                for (size_t copy = 0; copy < copies; ++copy) {
                    ASSERT_EQ(content.compare(prefix.size() + copy * unitHtml.size(),
                                              unitHtml.size(), unitHtml),
                              0)
                        << "copy " << copy << " of " << copies;
                }
            }
            contents.push_back(content.substr(0, 100));
        });
        ASSERT_EQ(contents.size(), 2u);
        EXPECT_EQ(contents.back(), Tagged("#huge@: alice: the next message"));
        Figure(std::string("one code repeated: ") + std::to_string(c.size) + " bytes of " + c.name +
               ", " + std::to_string(prefix.size() + copies * unitHtml.size()) +
               " bytes of content, " + std::to_string(milliseconds) + " ms");
    }
}

// --- A stand-in that fails -------------------------------------------------------

// One record of the stand-in's log in short: kind, call (with the property
// for SetEventProperty) and result, or for an event the properties it had.
std::string Summary(const JsonValue& record) {
    const std::string& kind = record["kind"].text;
    if (kind == "event" || kind == "discarded") {
        std::string names;
        for (const std::string& name : PropertyNames(record))
            names += (names.empty() ? "" : ",") + name;
        return kind + " [" + names + "]";
    }
    std::string call = record["call"].text;
    if (record.Has("name"))
        call += "." + record["name"].text;
    return kind + " " + call + " " + record["hr"].text;
}

struct FaultCase {
    const char* name;
    const wchar_t* faults; // TARNIDX_STANDIN_FAIL
    bool registered;       // the component is registered before the call
    std::vector<std::string> records;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class ReliabilityFault : public Reliability, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReliabilityFault, OnePlatformCallFailsAndTheCallStopsThereAndReturns) {
    const FaultCase& c = GetParam();
    if (c.registered)
        MarkComponentRegistered();
    ::SetEnvironmentVariableW(L"TARNIDX_STANDIN_FAIL", c.faults);
    // A private message from a peer: all seven properties.
    ProgramResult result = Replay({Tagged("private-from\tbob@\tme\thi")}, L"--apartment sta");
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(OutputLine(result.output, "com: thread 0 "), kStaUnchanged);
    EXPECT_EQ(OutputLine(result.output, "standin: "), kNoStandinObjectsLeft);
    std::vector<std::string> records;
    for (const JsonValue& record : Records())
        records.push_back(Summary(record));
    EXPECT_EQ(records, c.records);
}

const char kFailure[] = "0x80004005";

std::string Refused(const char* hr) {
    return std::string("refusal MakeEvent ") + hr;
}
std::string Registration(const char* call, const char* hr = "0x00000000") {
    return std::string("registration ") + call + " " + hr;
}
std::string Fault(const std::string& call) {
    return "fault " + call + " " + kFailure;
}
// The event released unsubmitted, with the properties set before the fault.
std::string Discarded(const char* properties) {
    return std::string("discarded [") + properties + "]";
}

const char kNotRegistered[] = "0x80040002";
const char kNothingToRemove[] = "0x00000001"; // S_FALSE: it was not registered

std::vector<FaultCase> FaultCases() {
    const std::string refusedUnregistered = Refused(kNotRegistered);
    return {
        {"CreateEventFactory",
         L"CreateEventFactory=0x80004005",
         true,
         {Fault("CreateEventFactory")}},
        // Registration runs only for a component that is not registered, and
        // any failure in it leaves the retry refused, which unregisters.
        {"CreateRegistrar",
         L"CreateRegistrar=0x80004005",
         false,
         {refusedUnregistered, Fault("CreateRegistrar"), refusedUnregistered,
          Fault("CreateRegistrar")}},
        {"StartRegistration",
         L"StartRegistration=0x80004005",
         false,
         {refusedUnregistered, Registration("StartRegistration", kFailure), refusedUnregistered,
          Registration("RemoveRegistration", kNothingToRemove)}},
        {"QueryRegistrationObject",
         L"QueryRegistrationObject=0x80004005",
         false,
         {refusedUnregistered, Registration("StartRegistration"),
          Registration("QueryRegistrationObject", kFailure), refusedUnregistered,
          Registration("RemoveRegistration", kNothingToRemove)}},
        {"EnableIndexing",
         L"EnableIndexing=0x80004005",
         false,
         {refusedUnregistered, Registration("StartRegistration"),
          Registration("QueryRegistrationObject"), Registration("EnableIndexing", kFailure),
          refusedUnregistered, Registration("RemoveRegistration", kNothingToRemove)}},
        {"CompleteRegistration",
         L"CompleteRegistration=0x80004005",
         false,
         {refusedUnregistered, Registration("StartRegistration"),
          Registration("QueryRegistrationObject"), Registration("EnableIndexing"),
          Registration("CompleteRegistration", kFailure), refusedUnregistered,
          Registration("RemoveRegistration", kNothingToRemove)}},
        // A refusal for another reason removes the registration at once.
        {"MakeEvent",
         L"MakeEvent=0x80004005",
         true,
         {Refused(kFailure), Registration("RemoveRegistration")}},
        {"MakeEventUnregisteredTwice",
         L"MakeEvent=0x80040002",
         true,
         {refusedUnregistered, Registration("StartRegistration"),
          Registration("QueryRegistrationObject"), Registration("EnableIndexing"),
          Registration("CompleteRegistration"), refusedUnregistered,
          Registration("RemoveRegistration")}},
        // The platform calls RemoveRegistration only after a refused event.
        {"RemoveRegistration",
         L"MakeEvent=0x80004005,RemoveRegistration=0x80004005",
         true,
         {Refused(kFailure), Registration("RemoveRegistration", kFailure)}},
        {"QueryEventInterface",
         L"QueryEventInterface=0x80004005",
         true,
         {Fault("QueryEventInterface"), Discarded("")}},
        {"SetMessageTime",
         L"SetEventProperty.message_time=0x80004005",
         true,
         {Fault("SetEventProperty.message_time"), Discarded("")}},
        {"SetFormat",
         L"SetEventProperty.format=0x80004005",
         true,
         {Fault("SetEventProperty.format"), Discarded("message_time")}},
        {"SetContent",
         L"SetEventProperty.content=0x80004005",
         true,
         {Fault("SetEventProperty.content"), Discarded("message_time,format")}},
        {"SetBuddyName",
         L"SetEventProperty.buddy_name=0x80004005",
         true,
         {Fault("SetEventProperty.buddy_name"), Discarded("message_time,format,content")}},
        {"SetTitle",
         L"SetEventProperty.title=0x80004005",
         true,
         {Fault("SetEventProperty.title"), Discarded("message_time,format,content,buddy_name")}},
        {"SetConversationId",
         L"SetEventProperty.conversation_id=0x80004005",
         true,
         {Fault("SetEventProperty.conversation_id"),
          Discarded("message_time,format,content,buddy_name,title")}},
        {"SetUserName",
         L"SetEventProperty.user_name=0x80004005",
         true,
         {Fault("SetEventProperty.user_name"),
          Discarded("message_time,format,content,buddy_name,title,conversation_id")}},
        {"SubmitEvent",
         L"SubmitEvent=0x80004005",
         true,
         {Fault("SubmitEvent"),
          Discarded("message_time,format,content,buddy_name,title,conversation_id,user_name")}},
    };
}

INSTANTIATE_TEST_SUITE_P(EachPlatformCall, ReliabilityFault, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Memory that runs out ------------------------------------------------------------

// Names and a text too long for the strings' inline buffers, so that every
// string of the call comes from the heap: a peer's message with control
// codes, and the user's own with tags, which convert through both steps.
constexpr char kOthersMessage[] =
    "private-from\tsomebody-with-a-long-nick@\tme-with-a-long-nick-too\thi "
    "\\x02all\\x02 <color red> and a text longer than fifteen bytes";
constexpr char kOwnMessage[] =
    "private-to\tme-with-a-long-nick-too\tsomebody-with-a-long-nick@\thi "
    "<bold>all<bold> <color red,blue> and a text longer than fifteen bytes";

struct AllocationCase {
    const char* name;
    const wchar_t* faults; // TARNIDX_STANDIN_FAIL
    const wchar_t* mode;   // --fail-allocations
    const char* message = kOthersMessage;
};

void PrintTo(const AllocationCase& c, std::ostream* out) {
    *out << c.name;
}

class ReliabilityAllocation : public Reliability,
                              public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(ReliabilityAllocation, EveryAllocationOfTheCallFailsInTurnAndTheCallReturns) {
    // The test doubles answer with HRESULTs only, and the stand-in server
    // fails its own calls only; the plug-in's own allocations fail in the
    // host, which rewrites the plug-in's imports (tools/replay/README.md).
    const AllocationCase& c = GetParam();
    MarkComponentRegistered();
    LogNothing();
    ::SetEnvironmentVariableW(L"TARNIDX_STANDIN_FAIL", c.faults);
    // The same message twice.
    const std::string line = Tagged(c.message);
    ProgramResult result =
        Replay({line, line}, std::wstring(L"--apartment sta --fail-allocations ") + c.mode);
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(OutputLine(result.output, "com: thread 0 "), kStaUnchanged);

    // "allocations: line L MODE: R rounds, F with a failure, ..., com changed
    // in C, most stand-in objects left S, held after the rounds: heap blocks
    // H strings T arrays A"
    std::vector<std::string> sweeps;
    const std::string prefix = "allocations: line ";
    for (size_t at = result.output.find(prefix); at != std::string::npos;
         at = result.output.find(prefix, at + 1)) {
        sweeps.push_back(result.output.substr(at, result.output.find('\n', at) - at));
    }
    ASSERT_FALSE(sweeps.empty()) << result.output;
    for (size_t i = 0; i < sweeps.size(); ++i) {
        const std::string& sweep = sweeps[i];
        SCOPED_TRACE(sweep);
        unsigned line = 0;
        char mode[16] = {};
        unsigned rounds = 0;
        unsigned failed = 0;
        unsigned allocations = 0;
        unsigned comChanged = 0;
        long objects = 0;
        long blocks = 0;
        long strings = 0;
        long arrays = 0;
        ASSERT_EQ(std::sscanf(sweep.c_str(),
                              "allocations: line %u %15[a-z]: %u rounds, %u with a failure, %u "
                              "allocations without one, com changed in %u, most stand-in "
                              "objects left %ld, held after the rounds: heap blocks %ld strings "
                              "%ld arrays %ld",
                              &line, mode, &rounds, &failed, &allocations, &comChanged, &objects,
                              &blocks, &strings, &arrays),
                  10);
        EXPECT_GT(allocations, 10u);
        EXPECT_EQ(comChanged, 0u);
        EXPECT_EQ(objects, 0);
        EXPECT_EQ(strings, 0);
        EXPECT_EQ(arrays, 0);
        // The C++ runtime's first exception in the process keeps a few blocks
        // for good (its exception state, the unwinder's tables): only the
        // sweep that threw first may show them.
        if (i > 0) {
            EXPECT_EQ(blocks, 0);
        }
        Figure(std::string("allocations ") + c.name + ": line " + std::to_string(line) + " " +
               mode + ": " + std::to_string(allocations) + " allocations, each failed in turn, " +
               std::to_string(blocks) + " heap blocks held after");
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ReliabilityAllocation,
                         ::testing::Values(
                             // The event as it goes out to a registered component.
                             AllocationCase{"EventPath", L"", L"both"},
                             AllocationCase{"OwnMessageEventPath", L"", L"both", kOwnMessage},
                             // Every MakeEvent refused as unregistered: registration, the retry
                             // and the unregistration in every call.
                             AllocationCase{"RegistrationPath", L"MakeEvent=0x80040002", L"both"}),
                         [](const ::testing::TestParamInfo<AllocationCase>& info) {
                             return std::string(info.param.name);
                         });

// Memory gone from the first allocation of the first call of a process on.
// The GCC runtime's first exception on a thread sets up that thread's
// exception state, which needs memory, and the runtime aborts when it gets
// none; the library cannot catch what is never thrown. Known, and left as it
// is: run it with --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(DISABLED_ExhaustedFromTheStart, ReliabilityAllocation,
                         ::testing::Values(AllocationCase{"ExhaustedBeforeTheFirstException", L"",
                                                          L"onwards"}),
                         [](const ::testing::TestParamInfo<AllocationCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
