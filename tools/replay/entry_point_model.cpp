#include "tools/replay/entry_point_model.h"

namespace replay {
namespace {

struct EntryPointNames {
    MessageKind kind;
    const char* transcriptWord;
    const char* exportName;
};

// In the order of MessageKind.
const EntryPointNames kNames[] = {
    {MessageKind::ChannelToOther, "channel-to", "IndexChannelConversationToOther"},
    {MessageKind::ChannelFromOther, "channel-from", "IndexChannelConversationFromOther"},
    {MessageKind::PrivateToOther, "private-to", "IndexPrivateTalkToOther"},
    {MessageKind::PrivateFromOther, "private-from", "IndexPrivateTalkFromOther"},
};

} // namespace

const char* TranscriptWord(MessageKind kind) {
    return kNames[static_cast<int>(kind)].transcriptWord;
}

const char* ExportName(MessageKind kind) {
    return kNames[static_cast<int>(kind)].exportName;
}

bool KindOfTranscriptWord(const std::string& word, MessageKind& kind) {
    for (const EntryPointNames& names : kNames) {
        if (word == names.transcriptWord) {
            kind = names.kind;
            return true;
        }
    }
    return false;
}

bool IsOwnMessage(MessageKind kind) {
    return kind == MessageKind::ChannelToOther || kind == MessageKind::PrivateToOther;
}

bool IsChannelMessage(MessageKind kind) {
    return kind == MessageKind::ChannelToOther || kind == MessageKind::ChannelFromOther;
}

std::string EscapedHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

ExpectedEvent ExpectedEventOf(MessageKind kind, const std::string& sender,
                              const std::string& target, const std::string& html) {
    ExpectedEvent event;
    if (IsChannelMessage(kind))
        event.content = EscapedHtml(target) + ": ";
    event.content += EscapedHtml(sender) + ": " + html;
    // A private talk is keyed by the peer in both directions; the user's own
    // nick is its user name.
    event.conversationKey = kind == MessageKind::PrivateFromOther ? sender : target;
    if (kind == MessageKind::PrivateToOther)
        event.userName = sender;
    else if (kind == MessageKind::PrivateFromOther)
        event.userName = target;
    return event;
}

} // namespace replay
