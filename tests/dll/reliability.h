// What the files of the reliability suite share: the real tarnidx.dll under
// load, under faults and with bad input, driven by the replay host into the
// stand-in desktop search under Wine. Each test bounds its own run: a replay
// that overruns its time is ended and fails.
//
// Every figure that a test measures (calls, events, memory, time) is printed
// as a "figure:" line, so that a run's log shows them.
#pragma once

#include "tests/support/literal_event.h"
#include "tests/support/replay_fixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnidx::test::reliability {

using replay::Message;
using replay::MessageKind;
using replay::TranscriptWord;

constexpr MessageKind kChannelTo = MessageKind::ChannelToOther;
constexpr MessageKind kChannelFrom = MessageKind::ChannelFromOther;
constexpr MessageKind kPrivateTo = MessageKind::PrivateToOther;
constexpr MessageKind kPrivateFrom = MessageKind::PrivateFromOther;

class Reliability : public ReplayTest {
  protected:
    // On a single-threaded apartment: one channel message whose text, as a
    // transcript writes it, is repeated to size bytes, then a short one.
    ReplayResult ReplayLongTextThenAnother(const std::string& textInTranscript, size_t size,
                                           DWORD& milliseconds);
};

void Figure(const std::string& what);

// The replay ran to its end, and the host's single-threaded apartment is as
// it was before the calls and gone after the host's own CoUninitialize.
void ExpectCompletedOnSta(const ReplayResult& result);

// Compares one logged event with what the message must send; empty when
// they agree, else what differs.
std::string EventMismatch(const JsonValue& event, const Message& message);

// What the store holds for a conversation key, read the way the plug-in
// reads it; false when the value is missing.
bool StoredConversationId(const std::string& key, std::uint32_t& id);

} // namespace tarnidx::test::reliability
