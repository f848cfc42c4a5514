// Groups messages into conversations through a volatile key of the user's
// registry, shared by every process of that user.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnidx {

// The store's volatile key, under HKEY_CURRENT_USER.
inline constexpr wchar_t kStoreKeyPath[] = L"Software\\TarnwickIndexing";

// The id of a conversation that starts at `now`: the low 32 bits of the
// date's IEEE-754 image. Those are zero at every whole 45 minutes to the
// second (midnight included), and 0 means "no id", so such a conversation
// takes the high 32 bits instead, and 1 when those are zero too: it still
// gets grouped.
std::uint32_t NewConversationId(double now) noexcept;

// The id of the conversation that a message at `now` (OLE date, UTC) with this
// key (the host's text, without a NUL) belongs to; records `now` as the key's
// last message. 0 means none, and then nothing was written: the store is not
// there, or the key's value names cannot be had (no memory, or a key that the
// code page refuses). A registry that refuses a value is no failure of the
// message: the id is then the one just made. The values are named in the code
// page of the host's texts (ConversionCodePage), not the system's. Throws
// nothing.
std::uint32_t LookupConversationId(std::string_view conversationKey, double now) noexcept;

} // namespace tarnidx
