#include "tarnidx/host/entry_points.h"

#include "tarnidx/desktopsearch/event_sender.h"
#include "tarnidx/format/control_codes_to_html.h"
#include "tarnidx/format/tags_to_control_codes.h"
#include "tarnidx/host/conversation_store.h"
#include "tarnidx/owners.h"

#include <cstring>
#include <string>

namespace tarnidx {
namespace {

constexpr char kSeparator[] = ": ";

bool IsOwnMessage(MessageKind kind) {
    return kind == MessageKind::ChannelToOther || kind == MessageKind::PrivateToOther;
}

bool IsChannel(MessageKind kind) {
    return kind == MessageKind::ChannelToOther || kind == MessageKind::ChannelFromOther;
}

// Nicks and channel names go into an HTML document too, so they get the same
// four replacements as the message text; a "<" in a nick stays a character.
void AppendEscaped(std::string& out, const char* text) {
    for (; *text != '\0'; ++text) {
        switch (*text) {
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
            out += *text;
        }
    }
}

std::string ComposeIndexedText(MessageKind kind, const char* sender, const char* target,
                               const std::string& html) {
    std::string indexed;
    indexed.reserve(std::strlen(sender) + std::strlen(target) + html.size() + 16);
    if (IsChannel(kind)) {
        AppendEscaped(indexed, target);
        indexed += kSeparator;
    }
    AppendEscaped(indexed, sender);
    indexed += kSeparator;
    indexed += html;
    return indexed;
}

} // namespace

double CurrentOleDate() noexcept {
    SYSTEMTIME utc;
    ::GetSystemTime(&utc);
    double now = 0;
    ::SystemTimeToVariantTime(&utc, &now);
    return now;
}

void IndexMessage(MessageKind kind, const char* sender, const char* target, const char* text,
                  double (*readNow)()) noexcept {
    if (sender == nullptr || target == nullptr || text == nullptr)
        return;
    // Nothing may reach the host: not an allocation failure, not an error of
    // ours. The COM scope below unwinds with the rest, so a successful
    // CoInitialize is balanced on every path.
    try {
        const std::string html =
            IsOwnMessage(kind) ? TagsToControlCodes(text) : ControlCodesToHtml(text);
        const std::string indexed = ComposeIndexedText(kind, sender, target, html);
        const double now = readNow();

        // Both directions of a private talk are keyed by the peer, so they
        // form one conversation; the user's own nick is the user name.
        const char* const key = kind == MessageKind::PrivateFromOther ? sender : target;
        const char* userName = nullptr;
        if (kind == MessageKind::PrivateToOther)
            userName = sender;
        else if (kind == MessageKind::PrivateFromOther)
            userName = target;

        const std::uint32_t conversationId = LookupConversationId(key, now);

        const auto com = CoInitializeForScope();
        SendImEvent(indexed.c_str(), key, key, userName, conversationId, now);
    } catch (...) {
    }
}

} // namespace tarnidx

using tarnidx::MessageKind;

extern "C" {

void __cdecl IndexChannelConversationToOther(const char* sender, intptr_t, intptr_t, intptr_t,
                                             const char* target, const char* text) {
    tarnidx::IndexMessage(MessageKind::ChannelToOther, sender, target, text,
                          tarnidx::CurrentOleDate);
}

void __cdecl IndexChannelConversationFromOther(const char* sender, intptr_t, intptr_t, intptr_t,
                                               const char* target, const char* text) {
    tarnidx::IndexMessage(MessageKind::ChannelFromOther, sender, target, text,
                          tarnidx::CurrentOleDate);
}

void __cdecl IndexPrivateTalkToOther(const char* sender, intptr_t, intptr_t, intptr_t,
                                     const char* target, const char* text) {
    tarnidx::IndexMessage(MessageKind::PrivateToOther, sender, target, text,
                          tarnidx::CurrentOleDate);
}

void __cdecl IndexPrivateTalkFromOther(const char* sender, intptr_t, intptr_t, intptr_t,
                                       const char* target, const char* text) {
    tarnidx::IndexMessage(MessageKind::PrivateFromOther, sender, target, text,
                          tarnidx::CurrentOleDate);
}

} // extern "C"
