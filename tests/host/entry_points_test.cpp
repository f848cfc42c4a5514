/*
 * Checks what the four exported entry points and IndexMessage send to COM doubles and leave in the
 * conversation store. Most tests go through Index, which hands IndexMessage a settable clock, then
 * look up the recorded calls by property name and the stored time and id by conversation key. The
 * exports take no clock, so their tests bracket the real time instead. The clock is a pair of
 * globals that SetUp puts back before each test. The last two tests run on threads of their own,
 * because a COM apartment belongs to a thread.
 */
#include "tarnidx/host/entry_points.h"

#include "tests/support/com_doubles_fixture.h"
#include "tests/support/literal_event.h"
#include "tests/support/ole_date.h"
#include "tests/support/platform_text.h"
#include "tests/support/store_values.h"
#include "tools/replay/entry_point_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarnidx::MessageKind;
using namespace tarnidx::test;

constexpr double kToday = 45123.4567; // low 32 bits non-zero: the id is plain to predict
// Dates count in days, so a minute is 1/1440 of one.
constexpr double kOneMinute = 1.0 / 1440.0;

// The test's clock: IndexMessage must read it exactly once per message.
double g_now = kToday;
// Shared by all tests in the file, so a count is only meaningful because SetUp zeroes it first.
int g_clockReads = 0;
double ReadTestClock() {
    ++g_clockReads;
    return g_now;
}

// Ids in the order they were sent, one for each conversation_id property. The first text of a
// SetEventProperty call is the property's name; at(0) throws if a call was recorded without texts.
std::vector<ULONG> ConversationIds() {
    std::vector<ULONG> ids;
    for (const auto& call : CallsOf("SetEventProperty")) {
        if (call.texts.at(0).text == L"conversation_id")
            ids.push_back(call.value.ui4);
    }
    return ids;
}

// The kind is not passed to the function: it names the export in failure messages and tells the
// test which argument is the conversation key.
struct Export {
    tarnidx::EntryPointFunction function;
    MessageKind kind;
};

const Export kExports[] = {
    {&IndexChannelConversationToOther, MessageKind::ChannelToOther},
    {&IndexChannelConversationFromOther, MessageKind::ChannelFromOther},
    {&IndexPrivateTalkToOther, MessageKind::PrivateToOther},
    {&IndexPrivateTalkFromOther, MessageKind::PrivateFromOther},
};

class EntryPointTest : public DoublesFixture {
  protected:
    void SetUp() override {
        DoublesFixture::SetUp();
        g_now = kToday;
        g_clockReads = 0;
    }

    static void Index(MessageKind kind, const std::string& sender, const std::string& target,
                      const char* text) {
        // The c_str pointers come from the caller's strings and stay valid only for the length of
        // this call.
        tarnidx::IndexMessage(kind, sender.c_str(), target.c_str(), text, &ReadTestClock);
    }

    // One suffix for every name of a test keeps its conversation keys its own.
    const std::string suffix_ = UniqueKey("");
    // suffix_ must stay declared above these keys: members are initialised in declaration order,
    // and each name is built from it.
    ScopedConversationKey room_{"#room" + suffix_};
    ScopedConversationKey alice_{"alice" + suffix_};
    ScopedConversationKey me_{"me" + suffix_};
    ScopedConversationKey bob_{"bob" + suffix_};
};

class EntryPointKindTest : public EntryPointTest,
                           public ::testing::WithParamInterface<MessageKind> {
  protected:
    // Who writes to whom in a message of this kind: the user is "me".
    const ScopedConversationKey& Sender(MessageKind kind) const {
        if (literal::IsOwnMessage(kind))
            return me_;
        // A private message to the user comes from bob_, the same peer that Target gives for
        // PrivateToOther, so both private kinds are keyed by bob_ and alice_ speaks only in the
        // channel.
        return kind == MessageKind::ChannelFromOther ? alice_ : bob_;
    }
    const ScopedConversationKey& Target(MessageKind kind) const {
        if (literal::IsChannelMessage(kind))
            return room_;
        return kind == MessageKind::PrivateToOther ? bob_ : me_;
    }
};

// The expected event comes from the tests' own literal model, so the library is compared with a
// second derivation and not with itself.
TEST_P(EntryPointKindTest, SendsTheMessageAsItsKindDemands) {
    const MessageKind kind = GetParam();
    const std::string& sender = Sender(kind).Name();
    const std::string& target = Target(kind).Name();
    Index(kind, sender, target, "hi");
    const literal::Event expected = literal::EventOf(kind, sender, target, "hi");

    EXPECT_EQ(g_clockReads, 1);
    ASSERT_EQ(CallsOf("SubmitEvent").size(), 1u);
    EXPECT_EQ(Property(L"content")->text, Text(Widen(expected.content)));
    EXPECT_EQ(Property(L"buddy_name")->text, Text(Widen(expected.buddyName)));
    EXPECT_EQ(Property(L"title")->text, Text(Widen(expected.title)));
    if (expected.userName) {
        // Has to be an ASSERT: the next line dereferences the optional.
        ASSERT_TRUE(Property(L"user_name"));
        EXPECT_EQ(Property(L"user_name")->text, Text(Widen(*expected.userName)));
    } else {
        EXPECT_FALSE(Property(L"user_name")) << "a channel message has no user name";
    }
    // The one reading of the clock is both the event's time and the store's.
    EXPECT_EQ(DateBits(Property(L"message_time")->date), DateBits(kToday));
    ASSERT_TRUE(Property(L"conversation_id"));
    EXPECT_EQ(Property(L"conversation_id")->ui4, DateLowBits(kToday));
    // Goes through all four names, not just the key, so that a value stored under the wrong party,
    // such as the sender in a channel, is caught as well.
    for (const ScopedConversationKey* name : {&room_, &alice_, &me_, &bob_}) {
        if (name->Name() == expected.conversationKey) {
            EXPECT_EQ(name->Time(), Binary(kToday));
            EXPECT_EQ(name->Id(), Dword(DateLowBits(kToday)));
        } else {
            EXPECT_FALSE(name->Time()) << name->Name() << " is no conversation key";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntryPointKindTest, ::testing::ValuesIn(tarnidx::kEveryMessageKind),
                         [](const auto& info) {
                             // The export's name without "Index".
                             return std::string(replay::ExportName(info.param) + 5);
                         });

TEST_F(EntryPointTest, BothDirectionsOfAPrivateTalkAreOneConversation) {
    Index(MessageKind::PrivateToOther, me_.Name(), bob_.Name(), "hi");
    // The clock moves on so that a wrongly started second conversation would show: its id would be
    // the low bits of kToday plus a minute, not those of kToday. The first message is keyed by its
    // target and the second by its sender, bob_ both times.
    g_now = kToday + kOneMinute;
    Index(MessageKind::PrivateFromOther, bob_.Name(), me_.Name(), "hello");
    EXPECT_EQ(ConversationIds(), (std::vector<ULONG>{DateLowBits(kToday), DateLowBits(kToday)}));
}

TEST_F(EntryPointTest, OwnMessagesConvertTheirTagsAndOthersTheirControlCodes) {
    struct Row {
        MessageKind kind;
        const char* text;
        const char* html;
    };
    // The literals are split after a hex escape because such an escape takes every hex digit that
    // follows: "\x02all" would swallow the a, and "\x0304" would be a single escape instead of
    // code 3 followed by the digits 04.
    const Row rows[] = {
        {MessageKind::ChannelToOther, "hi <bold>all<bold> <color red>!",
         "hi <b>all</b> <font style=\"color:red;\">!</font>"},
        {MessageKind::ChannelFromOther,
         "hi \x02"
         "all\x02 \x03"
         "04!",
         "hi <b>all</b> <font style=\"color:red;\">!</font>"},
        // Tags mean nothing in other people's messages.
        {MessageKind::ChannelFromOther, "<bold>&", "&lt;bold&gt;&amp;"},
        {MessageKind::PrivateToOther, "<underline>x", "<u>x</u>"},
        {MessageKind::PrivateFromOther, "<underline>x", "&lt;underline&gt;x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Private kinds get the same two names, since only the content is compared. Nothing is
        // reset between rows, so Property has to yield the latest message's value.
        Index(row.kind, alice_.Name(), room_.Name(), row.text);
        EXPECT_EQ(
            Property(L"content")->text,
            Text(Widen(
                literal::EventOfHtml(row.kind, alice_.Name(), room_.Name(), row.html).content)));
    }
}

TEST_F(EntryPointTest, AnEmptyTextEndsWithTheSeparator) {
    Index(MessageKind::ChannelFromOther, alice_.Name(), room_.Name(), "");
    EXPECT_EQ(Property(L"content")->text, Text(Widen(room_.Name() + ": " + alice_.Name() + ": ")));
}

// sender and target are escaped in the indexed text, which is HTML; everywhere
// else (buddy name, title, user name, conversation key) they stay as passed.
TEST_F(EntryPointTest, SenderAndTargetAreEscapedInTheContentOnly) {
    // suffix_ is appended unescaped in the expected strings below, which holds only while it
    // contains none of & < > and the double quote. The apostrophe in the nick is there to show
    // that it is left alone.
    ScopedConversationKey channel("#x&<>\"y" + suffix_);
    ScopedConversationKey nick("a&b<c>\"d'e" + suffix_);
    Index(MessageKind::ChannelFromOther, nick.Name(), channel.Name(), "<&>");
    EXPECT_EQ(Property(L"content")->text,
              Text(Widen("#x&amp;&lt;&gt;&quot;y" + suffix_ + ": a&amp;b&lt;c&gt;&quot;d'e" +
                         suffix_ + ": &lt;&amp;&gt;")));
    EXPECT_EQ(Property(L"buddy_name")->text, Text(Widen(channel.Name())));
    EXPECT_EQ(Property(L"title")->text, Text(Widen(channel.Name())));
    EXPECT_EQ(channel.Time(), Binary(kToday));

    ScopedConversationKey peer("p<q>" + suffix_);
    // In a private talk the content names the sender only, so the peer's raw name appears just as
    // buddy name and key.
    Index(MessageKind::PrivateToOther, nick.Name(), peer.Name(), "hi");
    EXPECT_EQ(Property(L"content")->text,
              Text(Widen("a&amp;b&lt;c&gt;&quot;d'e" + suffix_ + ": hi")));
    EXPECT_EQ(Property(L"buddy_name")->text, Text(Widen(peer.Name())));
    EXPECT_EQ(Property(L"user_name")->text, Text(Widen(nick.Name())));
    EXPECT_EQ(peer.Time(), Binary(kToday));
}

TEST_F(EntryPointTest, ExportsIgnoreArgumentsTwoToFourAndReadTheClock) {
    for (const Export& entry : kExports) {
        SCOPED_TRACE(replay::ExportName(entry.kind));
        Reset();
        // The exports read the real clock, so the time sent can only be checked to lie between two
        // readings taken around both calls.
        const double before = UtcNow();
        entry.function(alice_.c_str(), 0, 0, 0, bob_.c_str(), "hi");
        // Whatever a host leaves there, invalid pointers included.
        entry.function(alice_.c_str(), static_cast<intptr_t>(0xDEADBEEF), -1, 0x7FFFFFFF,
                       bob_.c_str(), "hi");
        const double after = UtcNow();

        // Holds the properties of both calls in order: the first half belongs to the call with
        // zeros, the second to the one with odd arguments, so entry i is compared with entry i +
        // size / 2.
        const auto sent = CallsOf("SetEventProperty");
        ASSERT_EQ(CallsOf("SubmitEvent").size(), 2u);
        ASSERT_EQ(sent.size() % 2, 0u);
        for (size_t i = 0; i < sent.size() / 2; ++i) {
            EXPECT_EQ(sent[i].texts, sent[i + sent.size() / 2].texts);
            // Only string values must match; the message time may differ when the clock moves
            // between the two calls.
            if (sent[i].value.vt == VT_BSTR) {
                EXPECT_EQ(sent[i].value.text, sent[i + sent.size() / 2].value.text);
            }
        }
        const double sentTime = Property(L"message_time")->date;
        const double slack = 2.0 / 86400.0; // the conversion keeps whole seconds
        EXPECT_GE(sentTime, before - slack);
        EXPECT_LE(sentTime, after + slack);
        ASSERT_TRUE(Property(L"conversation_id"));
        // Only PrivateFromOther is keyed by its sender; the other three kinds are keyed by
        // argument five, with bob_ serving as the channel name where needed.
        const ScopedConversationKey& key =
            entry.kind == MessageKind::PrivateFromOther ? alice_ : bob_;
        // Compared with the stored id, not with the low bits of sentTime: the second call
        // continues the conversation the first one began, so its id comes from an earlier time.
        EXPECT_EQ(key.Id(), Dword(Property(L"conversation_id")->ui4));
        ExpectEverythingReleased();
    }
}

TEST_F(EntryPointTest, NullInPositionOneFiveOrSixReturnsAtOnce) {
    for (const Export& entry : kExports) {
        // These are the three string arguments; each pass nulls exactly one, so every check is
        // proved on its own.
        for (int position : {1, 5, 6}) {
            SCOPED_TRACE(testing::Message() << replay::ExportName(entry.kind)
                                            << " with null in position " << position);
            // Drops the calls recorded so far, so that the check for an empty list speaks of this
            // pass alone.
            Reset();
            entry.function(position == 1 ? nullptr : alice_.c_str(), 0, 0, 0,
                           position == 5 ? nullptr : bob_.c_str(), position == 6 ? nullptr : "hi");
            EXPECT_EQ(MethodsCalled(), std::vector<std::string>{}) << "COM was touched";
            EXPECT_FALSE(alice_.Time());
            EXPECT_FALSE(bob_.Time());
        }
    }
}

// What a thread's COM state looks like from outside: S_OK when it was
// uninitialised (and is left so), S_FALSE in a multithreaded apartment,
// RPC_E_CHANGED_MODE in a single-threaded one.
HRESULT ProbeApartment() {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE is a success too and adds to the thread's COM count, so it needs its CoUninitialize;
    // RPC_E_CHANGED_MODE adds nothing and must not be balanced.
    if (SUCCEEDED(result))
        ::CoUninitialize();
    return result;
}

TEST_F(EntryPointTest, AThreadAlreadyInASingleThreadedApartmentStaysInIt) {
    // Starts as a failure, like the other two, so that a step the thread never reached cannot pass
    // for a good result.
    HRESULT entered = E_FAIL;
    HRESULT duringCall = E_FAIL;
    HRESULT afterOwnUninit = E_FAIL;
    bool registered = false;
    std::thread host([&] {
        entered = ::CoInitialize(nullptr);
        {
            // The inner block ends the registration before CoUninitialize closes the apartment it
            // was made in.
            ScopedClassObjects classObjects; // class objects are per apartment
            registered = classObjects.Registered();
            Index(MessageKind::ChannelFromOther, alice_.Name(), room_.Name(), "hi");
            duringCall = ProbeApartment();
        }
        if (SUCCEEDED(entered))
            ::CoUninitialize();
        afterOwnUninit = ProbeApartment();
    });
    // The thread writes the locals by reference, so they may be read only after the join. The
    // assertions wait until here too: a failed ASSERT in the lambda would leave only the lambda,
    // skipping the host's CoUninitialize.
    host.join();

    ASSERT_EQ(entered, S_OK);
    ASSERT_TRUE(registered);
    EXPECT_EQ(CallsOf("SubmitEvent").size(), 1u);
    // Still the host's apartment after the call: no extra CoUninitialize...
    EXPECT_EQ(duringCall, RPC_E_CHANGED_MODE);
    // ...and the host's own one ends it: no CoInitialize left unbalanced.
    EXPECT_EQ(afterOwnUninit, S_OK);
}

TEST_F(EntryPointTest, AThreadInAMultithreadedApartmentStillSendsAndStaysInIt) {
    HRESULT entered = E_FAIL;
    HRESULT afterCall = E_FAIL;
    bool registered = false;
    std::thread host([&] {
        entered = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            ScopedClassObjects classObjects;
            registered = classObjects.Registered();
            Index(MessageKind::PrivateFromOther, bob_.Name(), me_.Name(), "hi");
            // Taken before the host's own CoUninitialize. Had the library released one reference
            // too many, the thread would be uninitialised by now and the probe would return S_OK
            // instead of S_FALSE.
            afterCall = ProbeApartment();
        }
        if (SUCCEEDED(entered))
            ::CoUninitialize();
    });
    host.join();

    ASSERT_EQ(entered, S_OK);
    ASSERT_TRUE(registered);
    // The apartment mismatch must not cost the message: it is submitted once, with its full
    // content.
    EXPECT_EQ(CallsOf("SubmitEvent").size(), 1u);
    EXPECT_EQ(Property(L"content")->text, Text(Widen(bob_.Name() + ": hi")));
    // The failed CoInitialize is not balanced: the host's MTA is untouched.
    EXPECT_EQ(afterCall, S_FALSE);
}

} // namespace
