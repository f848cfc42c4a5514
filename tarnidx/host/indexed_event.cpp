#include "tarnidx/host/indexed_event.h"

#include "tarnidx/format/control_codes_to_html.h"
#include "tarnidx/format/tags_to_control_codes.h"

namespace tarnidx {
namespace {

constexpr std::string_view kSeparator = ": ";

bool IsOwnMessage(MessageKind kind) {
    return kind == MessageKind::ChannelToOther || kind == MessageKind::PrivateToOther;
}

bool IsChannel(MessageKind kind) {
    return kind == MessageKind::ChannelToOther || kind == MessageKind::ChannelFromOther;
}

} // namespace

EventText MakeEventText(MessageKind kind, std::string_view sender, std::string_view target,
                        std::string_view text, ScanPath path) {
    EventText event;
    // Nicks and channel names go into the HTML document too, so they get the
    // text's escapes (a "<" in a nick stays a character), and only those.
    if (IsChannel(kind)) {
        AppendHtmlEscaped(target, event.content);
        event.content += kSeparator;
    }
    AppendHtmlEscaped(sender, event.content);
    event.content += kSeparator;
    if (IsOwnMessage(kind)) {
        AppendTagsToControlCodes(text, event.content, path);
    } else {
        AppendControlCodesToHtml(text, event.content, path);
    }

    // Both directions of a private talk are keyed by the peer, so they form
    // one conversation; the user's own nick is the user name.
    event.conversationKey = kind == MessageKind::PrivateFromOther ? sender : target;
    if (kind == MessageKind::PrivateToOther) {
        event.userName.emplace(sender);
    } else if (kind == MessageKind::PrivateFromOther) {
        event.userName.emplace(target);
    }
    return event;
}

} // namespace tarnidx
