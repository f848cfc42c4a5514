// What a host knows of the plug-in's four entry points, apart from the
// plug-in: the names it exports them under, and the transcript's word for
// each. What their events carry is the tests' to predict
// (tests/support/literal_event.h), not the host's.
#pragma once

#include "tarnidx/host/indexed_event.h"

#include <string>

namespace replay {

using tarnidx::kEveryMessageKind;
using tarnidx::MessageKind;

// The transcript's word for a kind ("channel-to"...), and the name the DLL
// exports for it.
const char* TranscriptWord(MessageKind kind);
const char* ExportName(MessageKind kind);
// False when the word names no kind.
bool KindOfTranscriptWord(const std::string& word, MessageKind& kind);

} // namespace replay
