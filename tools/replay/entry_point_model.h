// What a host knows of the plug-in's four entry points, apart from the
// plug-in: their names, which conversation each message belongs to, and what
// its event carries. The replay host uses the names; the tests predict every
// event from the rest.
#pragma once

#include "tarnidx/host/entry_points.h"

#include <optional>
#include <string>

namespace replay {

using tarnidx::MessageKind;

inline constexpr MessageKind kEveryMessageKind[] = {
    MessageKind::ChannelToOther, MessageKind::ChannelFromOther, MessageKind::PrivateToOther,
    MessageKind::PrivateFromOther};

// The transcript's word for a kind ("channel-to"...), and the name the DLL
// exports for it.
const char* TranscriptWord(MessageKind kind);
const char* ExportName(MessageKind kind);
// False when the word names no kind.
bool KindOfTranscriptWord(const std::string& word, MessageKind& kind);

// The user's own messages carry markup tags, other people's control codes.
bool IsOwnMessage(MessageKind kind);
bool IsChannelMessage(MessageKind kind);

// The four replacements that the plug-in makes in nicks and channel names
// (and the formatting makes in the text).
std::string EscapedHtml(const std::string& text);

// The event a message must give, in the host's bytes.
struct ExpectedEvent {
    std::string content;
    std::string conversationKey; // also the buddy name and the title
    std::optional<std::string> userName;
};

// html is the message's text as the formatting must turn it into HTML.
ExpectedEvent ExpectedEventOf(MessageKind kind, const std::string& sender,
                              const std::string& target, const std::string& html);

} // namespace replay
