#include "tarnidx/host/entry_points.h"

#include "tests/host/store_values.h"
#include "tools/standins/doubles/standin_fixture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using standin::callsOf;
using standin::methods;
using standin::property;
using standin::propertyNames;
using standin::Text;
using storetest::Binary;
using storetest::Dword;
using storetest::LowBits;
using storetest::ScopedConversationKey;
using tarnidx::MessageKind;

constexpr double kToday = 45123.4567; // low 32 bits non-zero: the id is plain to predict
constexpr double kOneMinute = 1.0 / 1440.0;

// The test's clock: IndexMessage must read it exactly once per message.
double g_now = kToday;
int g_clockReads = 0;
double ReadTestClock() {
    ++g_clockReads;
    return g_now;
}

std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

double OleDateNow() {
    SYSTEMTIME now;
    ::GetSystemTime(&now);
    double date = 0.0;
    ::SystemTimeToVariantTime(&now, &date);
    return date;
}

std::vector<ULONG> ConversationIds() {
    std::vector<ULONG> ids;
    for (const auto& call : callsOf("SetEventProperty")) {
        if (call.texts.at(0).text == L"conversation_id")
            ids.push_back(call.value.ui4);
    }
    return ids;
}

using ExportedFunction = void(__cdecl*)(const char*, intptr_t, intptr_t, intptr_t, const char*,
                                        const char*);

struct Export {
    const char* name;
    ExportedFunction function;
    MessageKind kind;
};

const Export kExports[] = {
    {"IndexChannelConversationToOther", &IndexChannelConversationToOther,
     MessageKind::ChannelToOther},
    {"IndexChannelConversationFromOther", &IndexChannelConversationFromOther,
     MessageKind::ChannelFromOther},
    {"IndexPrivateTalkToOther", &IndexPrivateTalkToOther, MessageKind::PrivateToOther},
    {"IndexPrivateTalkFromOther", &IndexPrivateTalkFromOther, MessageKind::PrivateFromOther},
};

class EntryPointTest : public standin::StandinFixture {
  protected:
    void SetUp() override {
        StandinFixture::SetUp();
        g_now = kToday;
        g_clockReads = 0;
    }

    void Index(MessageKind kind, const std::string& sender, const std::string& target,
               const char* text) {
        tarnidx::IndexMessage(kind, sender.c_str(), target.c_str(), text, &ReadTestClock);
    }

    // One suffix for every name of a test keeps its conversation keys its own.
    const std::string suffix_ = storetest::UniqueKey("");
    ScopedConversationKey room_{"#room" + suffix_};
    ScopedConversationKey alice_{"alice" + suffix_};
    ScopedConversationKey me_{"me" + suffix_};
    ScopedConversationKey bob_{"bob" + suffix_};
};

enum class Who { Room, Alice, Me, Bob };

struct KindCase {
    const char* name;
    MessageKind kind;
    Who sender;
    Who target;
    std::vector<Who> contentNames; // each followed by ": ", then the text
    Who conversationKey;           // also the buddy name and the title
    std::optional<Who> userName;
};

class EntryPointKindTest : public EntryPointTest, public ::testing::WithParamInterface<KindCase> {
  protected:
    const ScopedConversationKey& Name(Who who) const {
        switch (who) {
        case Who::Room:
            return room_;
        case Who::Alice:
            return alice_;
        case Who::Me:
            return me_;
        case Who::Bob:
            break;
        }
        return bob_;
    }
};

TEST_P(EntryPointKindTest, SendsTheMessageAsItsKindDemands) {
    const KindCase& row = GetParam();
    Index(row.kind, Name(row.sender).name(), Name(row.target).name(), "hi");

    std::wstring content;
    for (Who who : row.contentNames)
        content += Widen(Name(who).name()) + L": ";
    content += L"hi";
    const std::wstring key = Widen(Name(row.conversationKey).name());

    EXPECT_EQ(g_clockReads, 1);
    ASSERT_EQ(callsOf("SubmitEvent").size(), 1u);
    EXPECT_EQ(property(L"content")->text, Text(content));
    EXPECT_EQ(property(L"buddy_name")->text, Text(key));
    EXPECT_EQ(property(L"title")->text, Text(key));
    if (row.userName) {
        ASSERT_TRUE(property(L"user_name"));
        EXPECT_EQ(property(L"user_name")->text, Text(Widen(Name(*row.userName).name())));
    } else {
        EXPECT_FALSE(property(L"user_name")) << "a channel message has no user name";
    }
    // The one reading of the clock is both the event's time and the store's.
    EXPECT_EQ(storetest::Bits(property(L"message_time")->date), storetest::Bits(kToday));
    ASSERT_TRUE(property(L"conversation_id"));
    EXPECT_EQ(property(L"conversation_id")->ui4, LowBits(kToday));
    EXPECT_EQ(Name(row.conversationKey).time(), Binary(kToday));
    EXPECT_EQ(Name(row.conversationKey).id(), Dword(LowBits(kToday)));
    for (Who other : {Who::Room, Who::Alice, Who::Me, Who::Bob}) {
        if (other != row.conversationKey) {
            EXPECT_FALSE(Name(other).time()) << Name(other).name() << " is no conversation key";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntryPointKindTest,
                         ::testing::Values(KindCase{"ChannelFromOther",
                                                    MessageKind::ChannelFromOther,
                                                    Who::Alice,
                                                    Who::Room,
                                                    {Who::Room, Who::Alice},
                                                    Who::Room,
                                                    std::nullopt},
                                           KindCase{"ChannelToOther",
                                                    MessageKind::ChannelToOther,
                                                    Who::Me,
                                                    Who::Room,
                                                    {Who::Room, Who::Me},
                                                    Who::Room,
                                                    std::nullopt},
                                           KindCase{"PrivateToOther",
                                                    MessageKind::PrivateToOther,
                                                    Who::Me,
                                                    Who::Bob,
                                                    {Who::Me},
                                                    Who::Bob,
                                                    Who::Me},
                                           KindCase{"PrivateFromOther",
                                                    MessageKind::PrivateFromOther,
                                                    Who::Bob,
                                                    Who::Me,
                                                    {Who::Bob},
                                                    Who::Bob,
                                                    Who::Me}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EntryPointTest, BothDirectionsOfAPrivateTalkAreOneConversation) {
    Index(MessageKind::PrivateToOther, me_.name(), bob_.name(), "hi");
    g_now = kToday + kOneMinute;
    Index(MessageKind::PrivateFromOther, bob_.name(), me_.name(), "hello");
    EXPECT_EQ(ConversationIds(), (std::vector<ULONG>{LowBits(kToday), LowBits(kToday)}));
}

TEST_F(EntryPointTest, OwnMessagesConvertTheirTagsAndOthersTheirControlCodes) {
    struct Row {
        MessageKind kind;
        const char* text;
        const char* html;
    };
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
        Index(row.kind, alice_.name(), room_.name(), row.text);
        const bool channel =
            row.kind == MessageKind::ChannelToOther || row.kind == MessageKind::ChannelFromOther;
        const std::string prefix =
            channel ? room_.name() + ": " + alice_.name() + ": " : alice_.name() + ": ";
        EXPECT_EQ(property(L"content")->text, Text(Widen(prefix + row.html)));
    }
}

TEST_F(EntryPointTest, AnEmptyTextEndsWithTheSeparator) {
    Index(MessageKind::ChannelFromOther, alice_.name(), room_.name(), "");
    EXPECT_EQ(property(L"content")->text, Text(Widen(room_.name() + ": " + alice_.name() + ": ")));
}

// sender and target are escaped in the indexed text, which is HTML; everywhere
// else (buddy name, title, user name, conversation key) they stay as passed.
TEST_F(EntryPointTest, SenderAndTargetAreEscapedInTheContentOnly) {
    ScopedConversationKey channel("#x&<>\"y" + suffix_);
    ScopedConversationKey nick("a&b<c>\"d'e" + suffix_);
    Index(MessageKind::ChannelFromOther, nick.name(), channel.name(), "<&>");
    EXPECT_EQ(property(L"content")->text,
              Text(Widen("#x&amp;&lt;&gt;&quot;y" + suffix_ + ": a&amp;b&lt;c&gt;&quot;d'e" +
                         suffix_ + ": &lt;&amp;&gt;")));
    EXPECT_EQ(property(L"buddy_name")->text, Text(Widen(channel.name())));
    EXPECT_EQ(property(L"title")->text, Text(Widen(channel.name())));
    EXPECT_EQ(channel.time(), Binary(kToday));

    ScopedConversationKey peer("p<q>" + suffix_);
    Index(MessageKind::PrivateToOther, nick.name(), peer.name(), "hi");
    EXPECT_EQ(property(L"content")->text,
              Text(Widen("a&amp;b&lt;c&gt;&quot;d'e" + suffix_ + ": hi")));
    EXPECT_EQ(property(L"buddy_name")->text, Text(Widen(peer.name())));
    EXPECT_EQ(property(L"user_name")->text, Text(Widen(nick.name())));
    EXPECT_EQ(peer.time(), Binary(kToday));
}

TEST_F(EntryPointTest, ExportsIgnoreArgumentsTwoToFourAndReadTheClock) {
    for (const Export& entry : kExports) {
        SCOPED_TRACE(entry.name);
        standin::reset();
        const double before = OleDateNow();
        entry.function(alice_.c_str(), 0, 0, 0, bob_.c_str(), "hi");
        // Whatever a host leaves there, invalid pointers included.
        entry.function(alice_.c_str(), static_cast<intptr_t>(0xDEADBEEF), -1, 0x7FFFFFFF,
                       bob_.c_str(), "hi");
        const double after = OleDateNow();

        const auto sent = callsOf("SetEventProperty");
        ASSERT_EQ(callsOf("SubmitEvent").size(), 2u);
        ASSERT_EQ(sent.size() % 2, 0u);
        for (size_t i = 0; i < sent.size() / 2; ++i) {
            EXPECT_EQ(sent[i].texts, sent[i + sent.size() / 2].texts);
            if (sent[i].value.vt == VT_BSTR) {
                EXPECT_EQ(sent[i].value.text, sent[i + sent.size() / 2].value.text);
            }
        }
        const double sentTime = property(L"message_time")->date;
        const double slack = 2.0 / 86400.0; // the conversion keeps whole seconds
        EXPECT_GE(sentTime, before - slack);
        EXPECT_LE(sentTime, after + slack);
        ASSERT_TRUE(property(L"conversation_id"));
        const ScopedConversationKey& key =
            entry.kind == MessageKind::PrivateFromOther ? alice_ : bob_;
        EXPECT_EQ(key.id(), Dword(property(L"conversation_id")->ui4));
        standin::ExpectEverythingReleased();
    }
}

TEST_F(EntryPointTest, NullInPositionOneFiveOrSixReturnsAtOnce) {
    for (const Export& entry : kExports) {
        for (int position : {1, 5, 6}) {
            SCOPED_TRACE(testing::Message() << entry.name << " with null in position " << position);
            standin::reset();
            entry.function(position == 1 ? nullptr : alice_.c_str(), 0, 0, 0,
                           position == 5 ? nullptr : bob_.c_str(), position == 6 ? nullptr : "hi");
            EXPECT_EQ(methods(), std::vector<std::string>{}) << "COM was touched";
            EXPECT_FALSE(alice_.time());
            EXPECT_FALSE(bob_.time());
        }
    }
}

// What a thread's COM state looks like from outside: S_OK when it was
// uninitialised (and is left so), S_FALSE in a multithreaded apartment,
// RPC_E_CHANGED_MODE in a single-threaded one.
HRESULT ProbeApartment() {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(result))
        ::CoUninitialize();
    return result;
}

TEST_F(EntryPointTest, AThreadAlreadyInASingleThreadedApartmentStaysInIt) {
    HRESULT entered = E_FAIL, duringCall = E_FAIL, afterOwnUninit = E_FAIL;
    bool registered = false;
    std::thread host([&] {
        entered = ::CoInitialize(nullptr);
        {
            standin::ScopedClassObjects classObjects; // class objects are per apartment
            registered = classObjects.registered();
            Index(MessageKind::ChannelFromOther, alice_.name(), room_.name(), "hi");
            duringCall = ProbeApartment();
        }
        if (SUCCEEDED(entered))
            ::CoUninitialize();
        afterOwnUninit = ProbeApartment();
    });
    host.join();

    ASSERT_EQ(entered, S_OK);
    ASSERT_TRUE(registered);
    EXPECT_EQ(callsOf("SubmitEvent").size(), 1u);
    // Still the host's apartment after the call: no extra CoUninitialize...
    EXPECT_EQ(duringCall, RPC_E_CHANGED_MODE);
    // ...and the host's own one ends it: no CoInitialize left unbalanced.
    EXPECT_EQ(afterOwnUninit, S_OK);
}

TEST_F(EntryPointTest, AThreadInAMultithreadedApartmentStillSendsAndStaysInIt) {
    HRESULT entered = E_FAIL, afterCall = E_FAIL;
    bool registered = false;
    std::thread host([&] {
        entered = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        {
            standin::ScopedClassObjects classObjects;
            registered = classObjects.registered();
            Index(MessageKind::PrivateFromOther, bob_.name(), me_.name(), "hi");
            afterCall = ProbeApartment();
        }
        if (SUCCEEDED(entered))
            ::CoUninitialize();
    });
    host.join();

    ASSERT_EQ(entered, S_OK);
    ASSERT_TRUE(registered);
    EXPECT_EQ(callsOf("SubmitEvent").size(), 1u);
    EXPECT_EQ(property(L"content")->text, Text(Widen(bob_.name() + ": hi")));
    // The failed CoInitialize is not balanced: the host's MTA is untouched.
    EXPECT_EQ(afterCall, S_FALSE);
}

} // namespace
