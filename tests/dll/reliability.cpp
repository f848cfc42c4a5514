#include "tests/dll/reliability.h"

#include "tarnidx/owners.h"
#include "tests/support/literal_model.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace reliability {
namespace {

::testing::Environment* const g_registration =
    ::testing::AddGlobalTestEnvironment(new e2e::RegisterStandinServer);

} // namespace

void Figure(const std::string& what) {
    std::printf("figure: %s\n", what.c_str());
    std::fflush(stdout);
}

ReplayResult Reliability::ReplayLongTextThenAnother(const std::string& textInTranscript,
                                                    size_t size, DWORD& milliseconds) {
    ClearLog();
    const std::vector<std::string> lines = {
        Tagged("channel-from\talice\t#huge@\t" + textInTranscript),
        Tagged("channel-from\talice\t#huge@\tthe next message"),
    };
    const DWORD started = ::GetTickCount();
    ReplayResult result = Replay(
        lines, L"--apartment sta --stretch-line 1 --stretch-text " + std::to_wstring(size), 300000);
    milliseconds = ::GetTickCount() - started;
    return result;
}

void ExpectCompletedOnSta(const ReplayResult& result) {
    ASSERT_FALSE(result.timedOut) << result.output;
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.report.ComState(0), kStaUnchanged);
}

replay::ExpectedEvent Expected(const Message& message) {
    const std::string html = replay::IsOwnMessage(message.kind)
                                 ? tarnidx::literal::TagsToControlCodes(message.text)
                                 : tarnidx::literal::ControlCodesToHtml(message.text);
    return replay::ExpectedEventOf(message.kind, message.sender, message.target, html);
}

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

} // namespace reliability
