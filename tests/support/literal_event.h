// The tests' own statement of what one host call must index, apart from the
// time and the conversation id: its content (from the literal formatting
// model), key, names, title and the names of the properties the event sets,
// made without the library's code, so that a fault there shows as a
// difference. Every test that predicts an event takes it from here. Windows-free,
// so that it builds for every build of the tests.
#pragma once

#include "tarnidx/host/indexed_event.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnidx::test::literal {

// The user's own messages carry markup tags, other people's control codes.
bool IsOwnMessage(MessageKind kind);
bool IsChannelMessage(MessageKind kind);

// A nick or channel name as the indexed text holds it: & < > and " as their
// HTML entities, every other byte unchanged.
std::string EscapedName(std::string_view name);

// What an event carries, in the host's bytes.
struct Event {
    std::string content;
    std::string conversationKey;
    std::string buddyName;
    std::string title;
    std::optional<std::string> userName;
};

// The event of one call, text as the host passes it (tags or control codes).
Event EventOf(MessageKind kind, std::string_view sender, std::string_view target,
              std::string_view text);

// The event when the text's HTML is already known.
Event EventOfHtml(MessageKind kind, std::string_view sender, std::string_view target,
                  std::string_view html);

// Every property an event can carry, in the order they are set.
inline constexpr const char* kEveryPropertyName[] = {
    "message_time", "format", "content", "buddy_name", "title", "conversation_id", "user_name"};

// The properties an event sets, in order: "conversation_id" only for an id
// other than 0, "user_name" only when there is one.
std::vector<std::string> PropertyNamesOf(const Event& event, std::uint32_t conversationId);

} // namespace tarnidx::test::literal
