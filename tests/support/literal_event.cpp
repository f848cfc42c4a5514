#include "tests/support/literal_event.h"

#include "tests/support/literal_model.h"

namespace tarnidx::test::literal {

bool IsOwnMessage(MessageKind kind) {
    return kind == MessageKind::ChannelToOther || kind == MessageKind::PrivateToOther;
}

bool IsChannelMessage(MessageKind kind) {
    return kind == MessageKind::ChannelToOther || kind == MessageKind::ChannelFromOther;
}

std::string EscapedName(std::string_view name) {
    std::string out;
    for (char c : name) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Event EventOfHtml(MessageKind kind, std::string_view sender, std::string_view target,
                  std::string_view html) {
    Event event;
    // A channel message names its channel first; a private one only its author.
    if (IsChannelMessage(kind))
        event.content = EscapedName(target) + ": ";
    event.content += EscapedName(sender) + ": ";
    event.content += html;
    // The channel keys a channel message. A private talk is keyed by the peer
    // in both directions, so that both sides fall into one conversation, and
    // the user's own nick is its user name.
    switch (kind) {
    case MessageKind::ChannelToOther:
    case MessageKind::ChannelFromOther:
        event.conversationKey = target;
        break;
    case MessageKind::PrivateToOther:
        event.conversationKey = target;
        event.userName = std::string(sender);
        break;
    case MessageKind::PrivateFromOther:
        event.conversationKey = sender;
        event.userName = std::string(target);
        break;
    }
    event.buddyName = event.conversationKey;
    event.title = event.conversationKey;
    return event;
}

Event EventOf(MessageKind kind, std::string_view sender, std::string_view target,
              std::string_view text) {
    const std::string html = IsOwnMessage(kind) ? TagsToControlCodes(std::string(text))
                                                : ControlCodesToHtml(std::string(text));
    return EventOfHtml(kind, sender, target, html);
}

std::vector<std::string> PropertyNamesOf(const Event& event, std::uint32_t conversationId) {
    std::vector<std::string> names;
    for (const char* name : kEveryPropertyName) {
        const std::string_view n = name;
        if (n == "conversation_id" && conversationId == 0)
            continue;
        if (n == "user_name" && !event.userName)
            continue;
        names.emplace_back(name);
    }
    return names;
}

} // namespace tarnidx::test::literal
