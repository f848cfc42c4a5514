#include "tarnidx/desktopsearch/event_sender.h"

#include "tests/support/case_name.h"
#include "tests/support/com_doubles_fixture.h"
#include "tests/support/ole_date.h"
#include "tests/support/platform_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tarnidx::test;
using Methods = std::vector<std::string>;
using Names = std::vector<std::wstring>;

constexpr HRESULT kNotRegistered = static_cast<HRESULT>(0x80040002L);

const Names kSevenProperties = {L"message_time", L"format",          L"content",  L"buddy_name",
                                L"title",        L"conversation_id", L"user_name"};

Methods Concat(std::initializer_list<Methods> parts) {
    Methods all;
    for (const Methods& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Methods kRegistration = {"CreateRegistrar", "StartRegistration", "QueryRegistrationObject",
                               "EnableIndexing", "CompleteRegistration"};
const Methods kUnregistration = {"CreateRegistrar", "RemoveRegistration"};
// What an event with neither conversation id nor user name gets.
const Methods kFivePropertiesSubmitted = {"SetEventProperty", "SetEventProperty",
                                          "SetEventProperty", "SetEventProperty",
                                          "SetEventProperty", "SubmitEvent"};

class EventSenderTest : public DoublesFixture {};

TEST_F(EventSenderTest, SetsTheSevenPropertiesInOrderAndSubmitsOnce) {
    const double time = 38889.8; // no short binary image, so any rounding shows
    tarnidx::SendImEvent("#room: me: hi", "#room", "the title", "me", 0x9999999Au, time);

    EXPECT_EQ(MethodsCalled(), Concat({{"CreateEventFactory", "MakeEvent"},
                                       Methods(7, "SetEventProperty"),
                                       {"SubmitEvent"}}));
    const auto made = CallsOf("MakeEvent");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].texts.at(0), Text(Widen(kComponentGuid)));
    EXPECT_EQ(made[0].texts.at(1), Text(L"Google.Desktop.IM"));
    EXPECT_TRUE(made[0].outSlotWasNull);

    EXPECT_EQ(PropertyNames(), kSevenProperties);
    EXPECT_EQ(Property(L"message_time")->vt, VT_DATE);
    EXPECT_EQ(DateBits(Property(L"message_time")->date), DateBits(time));
    EXPECT_EQ(Property(L"format")->vt, VT_BSTR);
    EXPECT_EQ(Property(L"format")->text, Text(L"text/html"));
    EXPECT_EQ(Property(L"content")->vt, VT_BSTR);
    EXPECT_EQ(Property(L"content")->text, Text(L"#room: me: hi"));
    EXPECT_EQ(Property(L"buddy_name")->text, Text(L"#room"));
    EXPECT_EQ(Property(L"title")->text, Text(L"the title"));
    EXPECT_EQ(Property(L"conversation_id")->vt, VT_UI4);
    EXPECT_EQ(Property(L"conversation_id")->ui4, 0x9999999Au);
    EXPECT_EQ(Property(L"user_name")->vt, VT_BSTR);
    EXPECT_EQ(Property(L"user_name")->text, Text(L"me"));

    const auto submitted = CallsOf("SubmitEvent");
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].number, 1);
    // The event goes before the factory that made it.
    EXPECT_EQ(Destroyed(), (Methods{"Event#2", "EventFactory#1"}));
}

struct PropertySetCase {
    const char* name;
    const char* userName;
    std::uint32_t conversationId;
    Names expected;
};

using EventPropertySetTest = DoublesCaseTest<PropertySetCase>;

TEST_P(EventPropertySetTest, SetsOnlyThePropertiesThatApply) {
    const PropertySetCase& row = GetParam();
    tarnidx::SendImEvent("c", "buddy", "title", row.userName, row.conversationId, 45000.25);
    EXPECT_EQ(PropertyNames(), row.expected);
    EXPECT_EQ(CallsOf("SubmitEvent").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventPropertySetTest,
                         ::testing::Values(PropertySetCase{"NoConversationId",
                                                           "u",
                                                           0,
                                                           {L"message_time", L"format", L"content",
                                                            L"buddy_name", L"title", L"user_name"}},
                                           PropertySetCase{"NoUserName",
                                                           nullptr,
                                                           7,
                                                           {L"message_time", L"format", L"content",
                                                            L"buddy_name", L"title",
                                                            L"conversation_id"}},
                                           PropertySetCase{"NeitherGivesExactlyFive",
                                                           nullptr,
                                                           0,
                                                           {L"message_time", L"format", L"content",
                                                            L"buddy_name", L"title"}}),
                         CaseName());

// Empty texts must arrive as empty strings: a null BSTR is a different value,
// and an empty user name is a user name. A null text is a null string.
TEST_F(EventSenderTest, EmptyTextsAreEmptyStringsAndNullTextsNullStrings) {
    tarnidx::SendImEvent("", "", "", "", 1, 45000.25);
    EXPECT_EQ(PropertyNames(), kSevenProperties);
    for (const wchar_t* name : {L"content", L"buddy_name", L"title", L"user_name"}) {
        SCOPED_TRACE(testing::Message() << "property " << std::wstring(name).c_str());
        EXPECT_EQ(Property(name)->vt, VT_BSTR);
        EXPECT_EQ(Property(name)->text, Text(L""));
    }

    Reset();
    tarnidx::SendImEvent(nullptr, nullptr, nullptr, "", 1, 45000.25);
    EXPECT_EQ(PropertyNames(), kSevenProperties);
    for (const wchar_t* name : {L"content", L"buddy_name", L"title"}) {
        SCOPED_TRACE(testing::Message() << "property " << std::wstring(name).c_str());
        EXPECT_EQ(Property(name)->vt, VT_BSTR);
        EXPECT_EQ(Property(name)->text, NullText());
    }
}

struct MakeEventCase {
    const char* name;
    std::vector<MakeEventAnswer> answers;
    HRESULT createRegistrar;
    HRESULT startRegistration;
    Methods expected;
};

using MakeEventPathTest = DoublesCaseTest<MakeEventCase>;

TEST_P(MakeEventPathTest, RegistersRetriesOrUnregistersAsThePlatformAnswers) {
    const MakeEventCase& row = GetParam();
    CurrentScript().makeEvent.assign(row.answers.begin(), row.answers.end());
    CurrentScript().createRegistrar = row.createRegistrar;
    CurrentScript().startRegistration = row.startRegistration;

    tarnidx::SendImEvent("c", "b", "t", nullptr, 0, 45000.25);
    EXPECT_EQ(MethodsCalled(), row.expected);
    // Every attempt is for the component's own events.
    for (const auto& made : CallsOf("MakeEvent")) {
        EXPECT_EQ(made.texts.at(0), Text(Widen(kComponentGuid)));
        EXPECT_EQ(made.texts.at(1), Text(L"Google.Desktop.IM"));
    }
    for (const auto& removed : CallsOf("RemoveRegistration"))
        EXPECT_EQ(removed.texts.at(0), Text(Widen(kComponentGuid)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakeEventPathTest,
    ::testing::Values(
        MakeEventCase{"NotRegisteredThenMade",
                      {{kNotRegistered, MadeObject::None}, {S_OK, MadeObject::Event}},
                      S_OK,
                      S_OK,
                      Concat({{"CreateEventFactory", "MakeEvent"},
                              kRegistration,
                              {"MakeEvent"},
                              kFivePropertiesSubmitted})},
        MakeEventCase{"NotRegisteredTwice",
                      {{kNotRegistered, MadeObject::None}, {kNotRegistered, MadeObject::None}},
                      S_OK,
                      S_OK,
                      Concat({{"CreateEventFactory", "MakeEvent"},
                              kRegistration,
                              {"MakeEvent"},
                              kUnregistration})},
        MakeEventCase{"OtherFailureFirst",
                      {{E_FAIL, MadeObject::None}},
                      S_OK,
                      S_OK,
                      Concat({{"CreateEventFactory", "MakeEvent"}, kUnregistration})},
        // Same code 2 under another facility: only the exact value means
        // "not registered".
        MakeEventCase{"SameCodeOtherFacility",
                      {{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), MadeObject::None}},
                      S_OK,
                      S_OK,
                      Concat({{"CreateEventFactory", "MakeEvent"}, kUnregistration})},
        MakeEventCase{"OtherFailureAtRetry",
                      {{kNotRegistered, MadeObject::None}, {E_FAIL, MadeObject::None}},
                      S_OK,
                      S_OK,
                      Concat({{"CreateEventFactory", "MakeEvent"},
                              kRegistration,
                              {"MakeEvent"},
                              kUnregistration})},
        // The registration's result is not looked at: the retry comes anyway.
        MakeEventCase{"RetriedAfterFailedRegistration",
                      {{kNotRegistered, MadeObject::None}, {S_OK, MadeObject::Event}},
                      S_OK,
                      E_FAIL,
                      Concat({{"CreateEventFactory", "MakeEvent", "CreateRegistrar",
                               "StartRegistration", "MakeEvent"},
                              kFivePropertiesSubmitted})},
        MakeEventCase{"RetriedWithoutRegistrar",
                      {{kNotRegistered, MadeObject::None}, {S_OK, MadeObject::Event}},
                      REGDB_E_CLASSNOTREG,
                      S_OK,
                      Concat({{"CreateEventFactory", "MakeEvent", "CreateRegistrar", "MakeEvent"},
                              kFivePropertiesSubmitted})},
        MakeEventCase{"SuccessCodeOtherThanSOk",
                      {{S_FALSE, MadeObject::Event}},
                      S_OK,
                      S_OK,
                      Concat({{"CreateEventFactory", "MakeEvent"}, kFivePropertiesSubmitted})},
        // An object handed out with a failure must still be released.
        MakeEventCase{"FailureWithAnObject",
                      {{E_FAIL, MadeObject::Event}},
                      S_OK,
                      S_OK,
                      Concat({{"CreateEventFactory", "MakeEvent"}, kUnregistration})},
        MakeEventCase{"NoObject",
                      {{S_OK, MadeObject::None}},
                      S_OK,
                      S_OK,
                      {"CreateEventFactory", "MakeEvent"}},
        MakeEventCase{"ObjectWithoutEventInterface",
                      {{S_OK, MadeObject::EventWithoutInterface}},
                      S_OK,
                      S_OK,
                      {"CreateEventFactory", "MakeEvent"}}),
    CaseName());

using FailingPropertyTest = DoublesCaseTest<int>;

TEST_P(FailingPropertyTest, StopsAtTheFailingPropertyWithoutSubmitting) {
    const int failing = GetParam();
    CurrentScript().setEventProperty[kSevenProperties[static_cast<size_t>(failing)]] = E_INVALIDARG;

    tarnidx::SendImEvent("c", "b", "t", "u", 5, 45000.25);
    EXPECT_EQ(PropertyNames(),
              Names(kSevenProperties.begin(), kSevenProperties.begin() + failing + 1));
    EXPECT_TRUE(CallsOf("SubmitEvent").empty());
    EXPECT_TRUE(CallsOf("CreateRegistrar").empty());
}

INSTANTIATE_TEST_SUITE_P(EachProperty, FailingPropertyTest, ::testing::Range(0, 7),
                         [](const auto& info) {
                             const std::wstring& name =
                                 kSevenProperties[static_cast<size_t>(info.param)];
                             return std::string(name.begin(), name.end());
                         });

TEST_F(EventSenderTest, FailedSubmissionDropsTheEventAndRegistersNothing) {
    CurrentScript().submitEvent = E_FAIL;
    tarnidx::SendImEvent("c", "b", "t", "u", 5, 45000.25);
    EXPECT_EQ(PropertyNames(), kSevenProperties);
    EXPECT_EQ(CallsOf("SubmitEvent").size(), 1u);
    EXPECT_TRUE(CallsOf("CreateRegistrar").empty());
}

TEST_F(EventSenderTest, SuccessCodesOfPropertiesAndSubmissionCountAsSuccess) {
    CurrentScript().setEventProperty[L"content"] = S_FALSE;
    CurrentScript().submitEvent = S_FALSE;
    tarnidx::SendImEvent("c", "b", "t", "u", 5, 45000.25);
    EXPECT_EQ(PropertyNames(), kSevenProperties);
}

TEST_F(EventSenderTest, NoFactoryMeansNoEventAndNoRegistrar) {
    CurrentScript().createEventFactory = REGDB_E_CLASSNOTREG;
    tarnidx::SendImEvent("c", "b", "t", "u", 5, 45000.25);
    EXPECT_EQ(MethodsCalled(), (Methods{"CreateEventFactory"}));
}

// Sets the calling thread's locale for one scope; the thread's ANSI code page
// follows it.
class ScopedThreadLocale {
  public:
    explicit ScopedThreadLocale(LANGID language)
        : previous_(::GetThreadLocale()),
          changed_(::SetThreadLocale(MAKELCID(language, SORT_DEFAULT)) != FALSE) {}
    ~ScopedThreadLocale() { ::SetThreadLocale(previous_); }
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;
    bool Changed() const { return changed_; }

  private:
    LCID previous_;
    bool changed_;
};

std::wstring Decode(UINT codePage, const std::string& bytes) {
    std::wstring text(bytes.size(), L'\0');
    const int length =
        ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                              text.data(), static_cast<int>(text.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

TEST_F(EventSenderTest, TextsConvertInTheThreadsAnsiCodePage) {
    std::string upperHalf;
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        upperHalf += static_cast<char>(byte);

    // Russian: code page 1251, where the process's own (1252) would give
    // Latin letters for the same bytes.
    ScopedThreadLocale russian(0x0419);
    ASSERT_TRUE(russian.Changed());
    ASSERT_EQ(Decode(1251, "\xC0"), L"\x0410");

    tarnidx::SendImEvent(upperHalf.c_str(), "\xC0\xFF", "\xE9", "\x80", 5, 45000.25);
    EXPECT_EQ(Property(L"content")->text, Text(Decode(1251, upperHalf)));
    EXPECT_EQ(Property(L"buddy_name")->text, Text(L"\x0410\x044F"));
    EXPECT_EQ(Property(L"title")->text, Text(L"\x0439"));
    EXPECT_EQ(Property(L"user_name")->text, Text(L"\x0402"));
}

// Two bytes of a double-byte code page make one UTF-16 unit: the text comes
// out shorter than its bytes, and exactly as long as its characters.
TEST_F(EventSenderTest, DoubleByteTextsConvertToTheirOwnLength) {
    // Japanese: code page 932.
    ScopedThreadLocale japanese(0x0411);
    ASSERT_TRUE(japanese.Changed());
    const std::string text = "\x82\xA0"
                             "a\x93\xFA\x96\x7B";
    const std::wstring characters = L"\x3042"
                                    L"a\x65E5\x672C";
    ASSERT_EQ(Decode(932, text), characters);

    tarnidx::SendImEvent(text.c_str(), "\x93\xFA", "b", nullptr, 0, 45000.25);
    EXPECT_EQ(Property(L"content")->text, Text(characters));
    EXPECT_EQ(Property(L"buddy_name")->text, Text(L"\x65E5"));
    EXPECT_EQ(Property(L"title")->text, Text(L"b"));
}

} // namespace
