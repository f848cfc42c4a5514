// Hands one chat message to the desktop search platform as an IM event.
#pragma once

#include <cstdint>

namespace tarnidx {

// Runs inside the caller's COM apartment. userName may be null (no user name);
// conversationId 0 means none. True when the event was submitted. Throws
// hresult_error when a fixed string cannot be allocated.
bool SendImEvent(const char* content, const char* buddyName, const char* title,
                 const char* userName, std::uint32_t conversationId, double time);

} // namespace tarnidx
