#include "tools/replay/entry_point_model.h"

namespace replay {
namespace {

struct EntryPointNames {
    MessageKind kind;
    const char* transcriptWord;
    const char* exportName;
};

// In the order of MessageKind.
const EntryPointNames kNames[] = {
    {MessageKind::ChannelToOther, "channel-to", "IndexChannelConversationToOther"},
    {MessageKind::ChannelFromOther, "channel-from", "IndexChannelConversationFromOther"},
    {MessageKind::PrivateToOther, "private-to", "IndexPrivateTalkToOther"},
    {MessageKind::PrivateFromOther, "private-from", "IndexPrivateTalkFromOther"},
};

} // namespace

const char* TranscriptWord(MessageKind kind) {
    return kNames[static_cast<int>(kind)].transcriptWord;
}

const char* ExportName(MessageKind kind) {
    return kNames[static_cast<int>(kind)].exportName;
}

bool KindOfTranscriptWord(const std::string& word, MessageKind& kind) {
    for (const EntryPointNames& names : kNames) {
        if (word == names.transcriptWord) {
            kind = names.kind;
            return true;
        }
    }
    return false;
}

} // namespace replay
