// Hands one chat message to the desktop search platform as an IM event.
// Failures are handled as desktop_search_interfaces.h says.
#pragma once

#include <cstdint>

namespace tarnidx {

// Runs inside the caller's COM apartment. userName may be null (no user name);
// conversationId 0 means none. Registers the plug-in when the platform does
// not know it, and unregisters it when the platform refuses to make events.
void SendImEvent(const char* content, const char* buddyName, const char* title,
                 const char* userName, std::uint32_t conversationId, double time);

} // namespace tarnidx
