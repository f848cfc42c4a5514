// Groups messages into conversations through a volatile key of the user's
// registry, shared by every process of that user.
#pragma once

#include <cstdint>
#include <string>

namespace tarnidx {

// The id of the conversation that a message at `now` (OLE date, UTC) with this
// key belongs to; records `now` as the key's last message. 0 means none.
std::uint32_t LookupConversationId(std::string conversationKey, double now);

} // namespace tarnidx
