// What the host's call says about a message, before anything of Windows.
#pragma once

namespace tarnidx {

// Which of the four entry points the host called: where the message was said,
// and whether the user wrote it.
enum class MessageKind {
    ChannelToOther,
    ChannelFromOther,
    PrivateToOther,
    PrivateFromOther,
};

} // namespace tarnidx
