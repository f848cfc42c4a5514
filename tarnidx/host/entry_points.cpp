#include "tarnidx/host/entry_points.h"

#include "tarnidx/desktopsearch/event_sender.h"
#include "tarnidx/host/conversation_store.h"
#include "tarnidx/host/indexed_event.h"
#include "tarnidx/owners/owners.h"

#include <cstdint>

namespace tarnidx {

double CurrentOleDate() noexcept {
    SYSTEMTIME utc;
    ::GetSystemTime(&utc);
    double now = 0;
    // Its result is not looked at: what GetSystemTime gives always converts,
    // and a failure could only leave 0, a date that the store still handles.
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
        const EventText event = MakeEventText(kind, sender, target, text);
        const double now = readNow();
        const std::uint32_t conversationId = LookupConversationId(event.conversationKey, now);
        const auto com = CoInitializeForScope();
        SendImEvent(event.content.c_str(), event.BuddyName().c_str(), event.Title().c_str(),
                    event.userName ? event.userName->c_str() : nullptr, conversationId, now);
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
