// What the tests of the built DLL share: running the replay host and the
// stand-in's tools as child processes, a fixture that gives each test its own
// stand-in log and registry key, and readers of the stand-in's log.
//
// Every test has a log and a registry key of its own (the stand-in takes both
// from the environment, which the child inherits), so the component starts
// unregistered in each, and conversation keys carry a tag of this run, since
// the plug-in's conversation store is shared by every process of the user.
#pragma once

#include "tests/support/json_lines.h"
#include "tools/replay/entry_point_model.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

constexpr char kComponentGuid[] = "{5E7A1C3D-8B42-4F96-A0D1-2C6B9E4F7A18}";

std::wstring Widen(const std::string& text);

// The text with every @ replaced by the running test's tag, which tells its
// conversations apart from other tests' and other runs'.
std::string Tagged(const std::string& text);

struct ProgramResult {
    DWORD exitCode = 0;
    bool timedOut = false;
    std::string output; // stdout and stderr together
};

// Runs a program beside this test and collects its output. One that runs
// longer than the timeout is ended, so that no test waits for ever.
ProgramResult RunProgram(const std::wstring& program, const std::wstring& arguments,
                         DWORD timeoutMilliseconds = 120000);

// Points COM at the stand-in server beside this test, once for all tests:
// the registration is shared by every build tree, and the last one wins.
class RegisterStandinServer : public ::testing::Environment {
  public:
    void SetUp() override;
};

// A text in the code page the plug-in converts with, as the log holds it.
std::string AnsiToUtf8(const std::string& text);

// One message as the host passes it, and its transcript line, with fields
// that pass exactly these bytes.
struct Message {
    replay::MessageKind kind;
    std::string sender;
    std::string target;
    std::string text;
};
std::string TranscriptField(const std::string& bytes);
std::string TranscriptLine(const Message& message);

class ReplayTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Replays the lines (transcript format) and returns the replay's output.
    ProgramResult Replay(const std::vector<std::string>& lines,
                         const std::wstring& options = std::wstring(),
                         DWORD timeoutMilliseconds = 120000);

    // For runs where only the cost or the host's view counts.
    void LogNothing();
    void ClearLog();

    // What the stand-in keeps once the component has registered: the next
    // event goes straight through.
    void MarkComponentRegistered();

    std::vector<JsonValue> Records() const;
    // One record at a time, for logs too large to hold parsed all at once.
    void ForEachRecord(const std::function<void(const JsonValue&)>& visit) const;
    std::vector<JsonValue> Events() const;

    std::wstring logPath_;
    std::wstring transcriptPath_;
    std::wstring registryRoot_;
};

std::vector<JsonValue> OfKind(const std::vector<JsonValue>& records, const std::string& kind);

const JsonValue& Property(const JsonValue& event, const std::string& name);
std::vector<std::string> PropertyNames(const JsonValue& event);
std::string Content(const JsonValue& event);
std::uint32_t ConversationId(const JsonValue& event);

// The line of the replay's output that starts with prefix, without it.
std::string OutputLine(const std::string& output, const std::string& prefix);

} // namespace e2e
