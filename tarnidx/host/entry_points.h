// The four functions the chat client calls, one per message.
//
// Failures in this folder: the entry points are the library's one catch, and
// let nothing reach the host. Below them, what cannot go on throws
// (std::bad_alloc from the event's text, hresult_error from the desktop
// search layer), and nothing returns a failure that its caller could only
// ignore. The conversation store's one result is the id, 0 for none: a
// registry that refuses it costs the message its grouping, not its event.
#pragma once

#include "tarnidx/host/indexed_event.h"

#include <stdint.h>

extern "C" {
// Six 32-bit arguments, cdecl; positions 2 to 4 are never read.
void __cdecl IndexChannelConversationToOther(const char* sender, intptr_t, intptr_t, intptr_t,
                                             const char* target, const char* text);
void __cdecl IndexChannelConversationFromOther(const char* sender, intptr_t, intptr_t, intptr_t,
                                               const char* target, const char* text);
void __cdecl IndexPrivateTalkToOther(const char* sender, intptr_t, intptr_t, intptr_t,
                                     const char* target, const char* text);
void __cdecl IndexPrivateTalkFromOther(const char* sender, intptr_t, intptr_t, intptr_t,
                                       const char* target, const char* text);
}

namespace tarnidx {

// The type of the four functions above, as a host finds them with GetProcAddress.
using EntryPointFunction = void(__cdecl*)(const char* sender, intptr_t, intptr_t, intptr_t,
                                          const char* target, const char* text);

// The whole pipeline of one message; the exported functions pass the system
// clock, tests pass one of their own. Never throws.
void IndexMessage(MessageKind kind, const char* sender, const char* target, const char* text,
                  double (*readNow)()) noexcept;

// The current time in UTC as an OLE date.
double CurrentOleDate() noexcept;

} // namespace tarnidx
