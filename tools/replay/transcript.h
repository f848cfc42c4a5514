// A chat transcript to replay through the plug-in's entry points: one message
// a line (README.md gives the format).
#pragma once

#include "tools/replay/entry_point_model.h"

#include <string>
#include <utility>
#include <vector>

namespace replay {

// One argument as the host passes it: a string, or a null pointer.
struct Argument {
    std::string text;
    bool isNull = false;

    Argument() = default;
    // A string argument, as most messages have.
    // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions)
    Argument(std::string value) : text(std::move(value)) {}
    // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions)
    Argument(const char* value) : text(value) {}

    const char* Pointer() const { return isNull ? nullptr : text.c_str(); }
};

// One call of the host: the entry point and the three arguments it reads.
// The replay host, its tests and the call benchmark all pass messages as this.
struct Message {
    MessageKind kind = MessageKind::ChannelToOther;
    Argument sender;
    Argument target;
    Argument text;
    // The transcript's line, 0 for a message of no transcript.
    int line = 0;
    // A "pause" line: no call, only a wait, as between messages of a real
    // chat. New conversations need it: their ids come from the time in whole
    // seconds, so conversations begun in one second share an id.
    unsigned pauseMilliseconds = 0;
};

// Undoes the escapes of one field. False, with a reason, for a malformed one.
bool DecodeArgument(const std::string& field, Argument& argument, std::string& error);

// Each text (of line L alone, unless L is 0) repeated until it is size bytes
// long, the last copy cut short; null and empty texts stay as they are.
void StretchTexts(std::vector<Message>& messages, size_t size, unsigned line);

// The transcript file's bytes, from a path in UTF-16, so that a folder
// outside the ANSI code page works. False when it cannot be read.
bool ReadTranscriptFile(const std::wstring& path, std::string& content);

// Every message of the transcript, in order. False, with "line N: reason",
// at the first malformed line; messages then holds the lines before it.
bool ParseTranscript(const std::string& content, std::vector<Message>& messages,
                     std::string& error);

} // namespace replay
