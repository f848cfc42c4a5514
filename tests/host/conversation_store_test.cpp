#include "tarnidx/host/conversation_store.h"

#include "tests/support/case_name.h"
#include "tests/support/ole_date.h"
#include "tests/support/store_values.h"
#include "tools/store_names/value_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <float.h>
#include <windows.h>

namespace {

using namespace tarnidx::test;

constexpr double kWindow = 0.006944444444444444;
constexpr double kOneMinute = 1.0 / 1440.0;
constexpr std::uint32_t kMarker = 0x0BADCAFE; // an id no rule of the store can produce

// "Exactly the window" needs a stored time and a now whose difference is the
// constant itself in double arithmetic; at today's dates no such pair exists
// (their difference is a multiple of 2^-37), so these are early on the first day.
constexpr double kWindowStart = 0.015625;
constexpr double kWindowEnd = kWindowStart + kWindow;
constexpr double kJustInsideWindow = 0x1.71c71c71c71c6p-6; // the double before kWindowEnd
static_assert(kWindowEnd - kWindowStart == kWindow, "not exactly the window");
static_assert(kJustInsideWindow - kWindowStart < kWindow, "not inside the window");

constexpr double kToday = 45123.4567; // an ordinary date with busy low bits
constexpr double kRecent = kToday - kOneMinute;

RawValue FirstBytes(double time, size_t count) {
    RawValue value = Binary(time);
    value.bytes.resize(count);
    return value;
}

RawValue WithExtraByte(RawValue value) {
    value.bytes.push_back(0);
    return value;
}

RawValue QuietNan() {
    return Binary(std::numeric_limits<double>::quiet_NaN());
}

enum class Outcome {
    Continues,      // the stored id comes back and stays
    NewFromLowBits, // a new conversation whose id is the low 32 bits of now
    NewWithId,      // a new conversation with the id the row gives
};

struct StoreCase {
    const char* name;
    std::optional<RawValue> storedTime;
    std::optional<RawValue> storedId;
    double now;
    Outcome outcome;
    std::uint32_t newId;
};

class ConversationStoreCaseTest : public ::testing::TestWithParam<StoreCase> {};

TEST_P(ConversationStoreCaseTest, GivesTheIdAndRecordsTheMessage) {
    const StoreCase& row = GetParam();
    ScopedConversationKey key(UniqueKey(row.name));
    if (row.storedTime) {
        ASSERT_TRUE(WriteValue(key.TimeName(), *row.storedTime));
    }
    if (row.storedId) {
        ASSERT_TRUE(WriteValue(key.IdName(), *row.storedId));
    }

    std::uint32_t expected = row.newId;
    if (row.outcome == Outcome::Continues)
        expected = kMarker;
    if (row.outcome == Outcome::NewFromLowBits)
        expected = DateLowBits(row.now);
    ASSERT_NE(expected, 0u) << "the row's now would need the zero-id rule";

    EXPECT_EQ(tarnidx::LookupConversationId(key.Name(), row.now), expected);
    // Every message moves the window: the time is written at full size, and
    // the id value holds the conversation's id as a 4-byte REG_DWORD.
    EXPECT_EQ(key.Time(), Binary(row.now));
    EXPECT_EQ(key.Id(), Dword(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversationStoreCaseTest,
    ::testing::Values(
        // 38889.8 is 0x40E2FD399999999A.
        StoreCase{"FirstMessage", std::nullopt, std::nullopt, 38889.8, Outcome::NewWithId,
                  0x9999999A},
        StoreCase{"NineMinutesFiftyNineSecondsLater", Binary(38889.8), Dword(kMarker),
                  38889.8 + 599.0 / 86400.0, Outcome::Continues, 0},
        StoreCase{"TenMinutesByTheClock", Binary(kToday), Dword(kMarker), kToday + 600.0 / 86400.0,
                  Outcome::NewFromLowBits, 0},
        StoreCase{"ExactlyTheWindow", Binary(kWindowStart), Dword(kMarker), kWindowEnd,
                  Outcome::NewFromLowBits, 0},
        StoreCase{"JustInsideTheWindow", Binary(kWindowStart), Dword(kMarker), kJustInsideWindow,
                  Outcome::Continues, 0},
        StoreCase{"StoredTimeLaterThanNow", Binary(kToday + 1.0), Dword(kMarker), kToday,
                  Outcome::Continues, 0},
        StoreCase{"StoredTimeNotANumber", QuietNan(), Dword(kMarker), kToday,
                  Outcome::NewFromLowBits, 0},
        StoreCase{"StoredTimeOfAnotherType", Raw(REG_QWORD, &kRecent, sizeof kRecent),
                  Dword(kMarker), kToday, Outcome::NewFromLowBits, 0},
        // Read into a zeroed buffer, these seven bytes would be a time next to
        // 0.0, and 0.003 would continue it.
        StoreCase{"StoredTimeShorterThanEightBytes", FirstBytes(0.002, 7), Dword(kMarker), 0.003,
                  Outcome::NewFromLowBits, 0},
        StoreCase{"StoredTimeLongerThanEightBytes", WithExtraByte(Binary(kRecent)), Dword(kMarker),
                  kToday, Outcome::NewFromLowBits, 0},
        StoreCase{"IdMissingWhileTimeRecent", Binary(kRecent), std::nullopt, kToday,
                  Outcome::NewFromLowBits, 0},
        StoreCase{"IdOfAnotherTypeWhileTimeRecent", Binary(kRecent),
                  Raw(REG_BINARY, &kMarker, sizeof kMarker), kToday, Outcome::NewFromLowBits, 0},
        StoreCase{"IdShorterThanFourBytes", Binary(kRecent), Raw(REG_DWORD, &kMarker, 2), kToday,
                  Outcome::NewFromLowBits, 0},
        StoreCase{"IdLongerThanFourBytes", Binary(kRecent), Raw(REG_DWORD, &kRecent, 8), kToday,
                  Outcome::NewFromLowBits, 0},
        // A now whose low 32 bits are zero would give the id 0, "no id": the
        // high 32 bits stand in, and 1 when those are zero too.
        StoreCase{"ZeroLowBitsAtMidnight", std::nullopt, std::nullopt, 45000.0, Outcome::NewWithId,
                  0x40E5F900},
        StoreCase{"ZeroLowBitsAtFortyFiveMinutes", std::nullopt, std::nullopt, 45000.03125,
                  Outcome::NewWithId, 0x40E5F901},
        StoreCase{"AllBitsZero", std::nullopt, std::nullopt, 0.0, Outcome::NewWithId, 1}),
    CaseName());

TEST(ConversationStoreTest, MessagesEveryNineMinutesForAnHourAreOneConversation) {
    ScopedConversationKey key(UniqueKey("#hourly"));
    const std::uint32_t first = tarnidx::LookupConversationId(key.Name(), kToday);
    ASSERT_EQ(first, DateLowBits(kToday));
    for (int minutes = 9; minutes <= 63; minutes += 9) {
        const double now = kToday + minutes * kOneMinute;
        EXPECT_EQ(tarnidx::LookupConversationId(key.Name(), now), first) << minutes << " min";
        EXPECT_EQ(key.Time(), Binary(now));
    }
}

TEST(ConversationStoreTest, TheReplacementForAZeroIdIsStoredAndContinues) {
    ScopedConversationKey key(UniqueKey("#midnight"));
    EXPECT_EQ(tarnidx::LookupConversationId(key.Name(), 45000.0), 0x40E5F900u);
    EXPECT_EQ(tarnidx::LookupConversationId(key.Name(), 45000.0 + kOneMinute), 0x40E5F900u);
    EXPECT_EQ(key.Id(), Dword(0x40E5F900));
}

TEST(ConversationStoreTest, KeysDifferingOnlyInLetterCaseAreOneConversation) {
    ScopedConversationKey key(UniqueKey("#Room"));
    std::string lower = key.Name();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    ASSERT_NE(lower, key.Name());

    const std::uint32_t first = tarnidx::LookupConversationId(key.Name(), kToday);
    EXPECT_EQ(tarnidx::LookupConversationId(lower, kToday + kOneMinute), first);
}

// A host thread whose locale has another code page than the system's: the
// value names are its texts, as the event's are. In code page 1251 the bytes
// 0xFF and 0x9F are "\u044F" and "\u045F", two letters; in 1252 they are
// "\u00FF" and "\u0178", one letter in two cases, which the registry's 8-bit
// functions made one conversation of.
TEST(ConversationStoreTest, AThreadOfAnotherCodePageNamesItsValuesInItsOwn) {
    if (::GetACP() == 1251)
        GTEST_SKIP() << "not run: the system's code page is 1251 already";
    const std::string prefix = UniqueKey("#cp1251-");
    std::optional<bool> localeSet;
    std::uint32_t ya = 0;
    std::uint32_t dzhe = 0;
    std::uint32_t capitalYa = 0;
    std::optional<RawValue> yaId;
    std::optional<RawValue> yaTime;
    std::optional<RawValue> yaIdAsSystemText;
    std::thread host([&] {
        // Russian, whose code page is 1251.
        localeSet = ::SetThreadLocale(1049) != FALSE;
        ScopedConversationKey yaKey(prefix + "\xFF");
        ScopedConversationKey dzheKey(prefix + "\x9F");
        ScopedConversationKey capitalYaKey(prefix + "\xDF");
        ya = tarnidx::LookupConversationId(yaKey.Name(), kToday);
        dzhe = tarnidx::LookupConversationId(dzheKey.Name(), kToday + kOneMinute);
        capitalYa = tarnidx::LookupConversationId(capitalYaKey.Name(), kToday + 2 * kOneMinute);
        const std::wstring widePrefix(prefix.begin(), prefix.end());
        yaId = ReadValue(widePrefix + L"\u044F_ID");
        yaTime = ReadValue(widePrefix + L"\u044F_Time");
        yaIdAsSystemText = ReadValue(widePrefix + L"\u00FF_ID");
    });
    host.join();
    ASSERT_TRUE(localeSet.value_or(false));
    EXPECT_EQ(ya, DateLowBits(kToday));
    EXPECT_EQ(dzhe, DateLowBits(kToday + kOneMinute)) << "two people's conversations merged";
    EXPECT_EQ(capitalYa, ya) << "the same letter in the other case is the same key";
    EXPECT_EQ(yaId, Dword(ya));
    EXPECT_EQ(yaTime, Binary(kToday + 2 * kOneMinute));
    EXPECT_EQ(yaIdAsSystemText, std::nullopt);
}

// Where the thread's code page is the system's, the names are the ones that
// the registry's 8-bit functions give, as the store's were when it named its
// values through them: so processes of either kind that share the store
// agree. Every nick of one byte, and every byte above 0x7F (a lead byte in a
// double-byte code page) before trail bytes of each kind; tools/store_names
// tries every nick of two bytes. tests/CMakeLists.txt runs it again in each
// system code page that Wine offers.
TEST(ConversationStoreTest, WhereTheCodePagesAgreeTheNamesAreTheEightBitFunctionsOnes) {
    // The entries of tests/CMakeLists.txt say which code page they asked for.
    if (const char* asked = std::getenv("TARNIDX_SYSTEM_CODE_PAGE")) {
        ASSERT_EQ(std::to_string(::GetACP()), asked);
    }
    const auto user = ScopedTestUser(UniqueKey("names"));
    ASSERT_TRUE(user.Overridden());
    std::vector<std::string> nicks;
    for (int first = 1; first <= 0xFF; ++first) {
        nicks.emplace_back(1, static_cast<char>(first));
        if (first < 0x80)
            continue;
        for (int second : {0x01, 0x20, 0x30, 0x40, 0x41, 0x5C, 0x5F, 0x61, 0x7E, 0x7F, 0x80, 0x81,
                           0xA0, 0xA1, 0xDF, 0xFE, 0xFF})
            nicks.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
    std::optional<bool> localeSet;
    std::vector<std::wstring> storeNames;
    std::vector<std::wstring> eightBitNames;
    std::thread host([&] {
        localeSet = ::SetThreadLocale(::GetSystemDefaultLCID()) != FALSE;
        tarnidx::unique_hkey eightBit;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"eight-bit names", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, eightBit.put(),
                              nullptr) != ERROR_SUCCESS)
            return;
        const DWORD id = 1;
        for (const std::string& nick : nicks) {
            tarnidx::LookupConversationId(nick, kToday);
            for (const char* suffix : {"_ID", "_Time"})
                ::RegSetValueExA(eightBit.get(), (nick + suffix).c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&id), sizeof id);
        }
        eightBitNames = store_names::ValueNames(eightBit.get());
        storeNames = store_names::ValueNames(user.Open(kStorePath).get());
    });
    host.join();
    ASSERT_TRUE(localeSet.value_or(false));
    RecordProperty("system_code_page", static_cast<int>(::GetACP()));
    ASSERT_FALSE(eightBitNames.empty());
    EXPECT_EQ(storeNames.size(), eightBitNames.size());
    EXPECT_TRUE(storeNames == eightBitNames) << "system code page " << ::GetACP();
}

TEST(ConversationStoreTest, ValueNamesAreTheKeyUnchangedAndASuffix) {
    // The empty key is shared by every run; its values are cleared around the test.
    for (const std::string& name : {std::string(), UniqueKey("#a\\b <c>&\"d")}) {
        SCOPED_TRACE("key \"" + name + "\"");
        ScopedConversationKey key(name);
        const std::uint32_t id = tarnidx::LookupConversationId(name, kToday);
        EXPECT_EQ(ReadValue(name + "_Time"), Binary(kToday));
        EXPECT_EQ(ReadValue(name + "_ID"), Dword(id));
    }
}

TEST(ConversationStoreTest, AStoreThatCannotBeOpenedGivesNoIdAndWritesNothing) {
    // HKEY_CURRENT_USER, for this process only, becomes a key that has been
    // deleted: no key can be created or opened under it.
    const std::string goneUserPath = "Software\\" + UniqueKey("TarnidxDeletedUser");
    tarnidx::unique_hkey goneUser;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, goneUserPath.c_str(), 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, goneUser.put(),
                                nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegDeleteKeyA(HKEY_CURRENT_USER, goneUserPath.c_str()), ERROR_SUCCESS);
    ScopedConversationKey key(UniqueKey("#unavailable"));
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, goneUser.get()), ERROR_SUCCESS);
    const std::uint32_t id = tarnidx::LookupConversationId(key.Name(), kToday);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);

    EXPECT_EQ(id, 0u);
    EXPECT_EQ(key.Time(), std::nullopt);
    EXPECT_EQ(key.Id(), std::nullopt);
}

TEST(ConversationStoreTest, TheStoreKeyIsCreatedVolatile) {
    // The volatile option acts only when the key is created, so the library
    // must be the one to create it. The user's store is shared by every
    // process and may exist already: for this test, HKEY_CURRENT_USER is a
    // key of its own, made afresh, in which the store does not exist yet.
    const auto user = ScopedTestUser(UniqueKey("volatile"));
    ASSERT_TRUE(user.Overridden());
    tarnidx::LookupConversationId("#volatile", kToday);
    const tarnidx::unique_hkey store = user.Open(kStorePath);
    ASSERT_TRUE(store) << "the store was not created in the test's own HKEY_CURRENT_USER";

    // Only a volatile key refuses a child that is not volatile.
    tarnidx::unique_hkey child;
    EXPECT_EQ(::RegCreateKeyExA(store.get(), "non-volatile child", 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, child.put(),
                                nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
}

// A mingw-built host runs its threads with the x87 unit at 64-bit precision.
// Eleven minutes after the epoch, a stored time a quarter of a double's step
// later than "exactly the window" gives a difference that is below the window
// in 64 bits but is the window itself in double arithmetic: a new conversation.
TEST(ConversationStoreTest, TheWindowIsComparedInDoublePrecisionOnAThreadAtX87Precision) {
    constexpr double kNow = 0x1.0624dd2f1a9fcp-7;     // 0.008, 11.52 minutes
    constexpr double kStored = 0x1.14b5225c63371p-10; // kNow - kWindow + 2^-62
    static_assert(kNow - kStored == kWindow, "double arithmetic rounds up to the window");
    static_assert(static_cast<long double>(kNow) - kStored < kWindow, "below it in 64 bits");

    ScopedConversationKey key(UniqueKey("#precision"));
    ASSERT_TRUE(WriteValue(key.TimeName(), Binary(kStored)));
    ASSERT_TRUE(WriteValue(key.IdName(), Dword(kMarker)));
    std::uint32_t id = 0;
    unsigned int precisionDuringTheCall = 0;
    std::thread host([&] {
        ::_control87(_PC_64, _MCW_PC);
        id = tarnidx::LookupConversationId(key.Name(), kNow);
        precisionDuringTheCall = ::_control87(0, 0) & _MCW_PC;
    });
    host.join();
    EXPECT_EQ(id, DateLowBits(kNow));
    EXPECT_EQ(precisionDuringTheCall, static_cast<unsigned int>(_PC_64))
        << "the host's setting is restored";
}

} // namespace
