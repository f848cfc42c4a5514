// Groups messages into conversations through a volatile key of the user's
// registry, shared by every process of that user.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnidx {

// The store's volatile key, under HKEY_CURRENT_USER.
inline constexpr wchar_t kStoreKeyPath[] = L"Software\\TarnwickIndexing";

// The id of the conversation that a message at `now` (OLE date, UTC) with this
// key belongs to; records `now` as the key's last message. 0 means none.
// A registry that refuses the key or a value is no failure of the message:
// the id is then 0, or the one just made. The values are named in the code
// page of the host's texts (ConversionCodePage), not the system's.
std::uint32_t LookupConversationId(std::string_view conversationKey, double now);

} // namespace tarnidx
