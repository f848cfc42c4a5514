#include "tarnidx/host/entry_points.h"

#include "tarnidx/desktopsearch/event_sender.h"
#include "tarnidx/format/control_codes_to_html.h"
#include "tarnidx/format/tags_to_control_codes.h"
#include "tarnidx/host/conversation_store.h"
#include "tarnidx/owners.h"

#include <algorithm>
#include <cstddef>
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
const char* EscapeOf(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    default:
        return nullptr;
    }
}

std::size_t EscapedLength(const char* text) {
    std::size_t length = 0;
    for (; *text != '\0'; ++text) {
        const char* const escape = EscapeOf(*text);
        length += escape ? std::strlen(escape) : 1;
    }
    return length;
}

char* WriteEscaped(char* out, const char* text) {
    for (; *text != '\0'; ++text) {
        if (const char* const escape = EscapeOf(*text)) {
            out = std::copy_n(escape, std::strlen(escape), out);
        } else {
            *out++ = *text;
        }
    }
    return out;
}

char* WriteSeparator(char* out) {
    return std::copy_n(kSeparator, sizeof kSeparator - 1, out);
}

// Room for bytes in front of the text: within its own memory where it has the
// room (a long message's HTML is made with some to spare), else in a string
// of exactly the size, not the double that a growing string would take.
void MakeRoomInFront(std::string& text, std::size_t bytes) {
    if (text.capacity() - text.size() >= bytes) {
        text.insert(0, bytes, ' ');
        return;
    }
    std::string larger;
    larger.reserve(bytes + text.size());
    larger.assign(bytes, ' ');
    larger += text;
    text.swap(larger);
}

// The names go in front of the HTML: where the HTML's string has the room,
// the HTML moves within it instead of being copied into a new string.
std::string ComposeIndexedText(MessageKind kind, const char* sender, const char* target,
                               std::string html) {
    const std::size_t separator = sizeof kSeparator - 1;
    const std::size_t prefix = (IsChannel(kind) ? EscapedLength(target) + separator : 0) +
                               EscapedLength(sender) + separator;
    MakeRoomInFront(html, prefix);
    char* out = html.data();
    if (IsChannel(kind)) {
        out = WriteSeparator(WriteEscaped(out, target));
    }
    WriteSeparator(WriteEscaped(out, sender));
    return html;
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
        const std::string indexed = ComposeIndexedText(
            kind, sender, target,
            IsOwnMessage(kind) ? TagsToControlCodes(text) : ControlCodesToHtml(text));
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
