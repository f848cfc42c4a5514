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

namespace reliability {

namespace literal = tarnidx::test::literal;

using e2e::AnsiToUtf8;
using e2e::ApartmentCase;
using e2e::Content;
using e2e::ConversationId;
using e2e::JsonValue;
using e2e::ModelEventOf;
using e2e::Property;
using e2e::PropertyNames;
using e2e::ReplayResult;
using e2e::Tagged;
using e2e::TranscriptLine;
using e2e::UnchangedComState;
using replay::Message;
using replay::MessageKind;
using replay::TranscriptWord;

constexpr MessageKind ChannelTo = MessageKind::ChannelToOther;
constexpr MessageKind ChannelFrom = MessageKind::ChannelFromOther;
constexpr MessageKind PrivateTo = MessageKind::PrivateToOther;
constexpr MessageKind PrivateFrom = MessageKind::PrivateFromOther;

class Reliability : public e2e::ReplayTest {
  protected:
    // On a single-threaded apartment: one channel message whose text, as a
    // transcript writes it, is repeated to size bytes, then a short one.
    ReplayResult ReplayLongTextThenAnother(const std::string& textInTranscript, size_t size,
                                           DWORD& milliseconds);
};

inline const std::string kStaUnchanged = UnchangedComState("sta");
constexpr char kNoStandinObjectsLeft[] = "live objects after the calls: 0";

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

} // namespace reliability
