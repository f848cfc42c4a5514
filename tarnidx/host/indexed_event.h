// What the host's call says about a message, before anything of Windows: the
// text of the event that indexes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tarnidx/format/scan_path.h"

namespace tarnidx {

// Which of the four entry points the host called: where the message was said,
// and whether the user wrote it.
enum class MessageKind {
    ChannelToOther,
    ChannelFromOther,
    PrivateToOther,
    PrivateFromOther,
};

// Every kind, in the order of the entry points.
inline constexpr MessageKind kEveryMessageKind[] = {
    MessageKind::ChannelToOther, MessageKind::ChannelFromOther, MessageKind::PrivateToOther,
    MessageKind::PrivateFromOther};

// Everything an indexed event carries but its time and conversation id.
struct EventText {
    // The channel (in channels) and the author, each HTML-escaped and followed
    // by ": ", then the text's HTML.
    std::string content;
    // The channel, or the peer in both directions of a private talk.
    std::string conversationKey;
    // The key's text names the conversation to the platform twice over.
    const std::string& BuddyName() const { return conversationKey; }
    const std::string& Title() const { return conversationKey; }
    // The user's own nick, in private talks only.
    std::optional<std::string> userName;
};

// The event's text for one call of the host: the user's own messages carry
// markup tags, other people's control codes. The strings are read where they
// lie. Throws std::bad_alloc only.
EventText MakeEventText(MessageKind kind, std::string_view sender, std::string_view target,
                        std::string_view text, ScanPath path = FastestScanPath());

} // namespace tarnidx
