// What the tests of the built DLL share: running the replay host and the
// stand-in's tools as child processes, a fixture that gives each test its own
// stand-in log and registry key, and readers of the stand-in's log.
//
// Every test has a log and a registry key of its own (the stand-in takes both
// from the environment, which the child inherits), so the component starts
// unregistered in each, and conversation keys carry a tag of this run, since
// the plug-in's conversation store is shared by every process of the user.
#pragma once

#include "json_lines.h"

#include <gtest/gtest.h>

#include <ole2.h>
#include <oleauto.h>
#include <shlwapi.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

constexpr char kComponentGuid[] = "{5E7A1C3D-8B42-4F96-A0D1-2C6B9E4F7A18}";

inline std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

inline std::wstring BinDirectory() {
    wchar_t self[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

inline std::wstring TempDirectory() {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, length);
}

// Tells this run's conversations apart from those of earlier runs.
inline const std::string& RunTag() {
    static const std::string tag =
        std::to_string(::GetCurrentProcessId()) + "." + std::to_string(::GetTickCount() % 100000);
    return tag;
}

// And each test's from the other tests': set for every test.
inline std::string& TestTag() {
    static std::string tag;
    return tag;
}

// The text with every @ replaced by the test's tag.
inline std::string Tagged(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '@' ? TestTag() : std::string(1, c);
    return out;
}

struct ProgramResult {
    DWORD exitCode = 0;
    bool timedOut = false;
    std::string output; // stdout and stderr together
};

// Runs a program beside this test and collects its output. One that runs
// longer than the timeout is ended, so that no test waits for ever.
inline ProgramResult RunProgram(const std::wstring& program, const std::wstring& arguments,
                                DWORD timeoutMilliseconds = 120000) {
    ProgramResult result;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        result.exitCode = static_cast<DWORD>(-1);
        return result;
    }
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process = {};
    std::wstring commandLine = L"\"" + BinDirectory() + program + L"\" " + arguments;
    BOOL started = ::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                    nullptr, &startup, &process);
    ::CloseHandle(writeEnd);
    if (!started) {
        ::CloseHandle(readEnd);
        result.exitCode = static_cast<DWORD>(-1);
        result.output = "cannot start the program";
        return result;
    }
    // Reads only what is there, so that a child that hangs with the pipe
    // open cannot hold the test past the timeout.
    const DWORD startedAt = ::GetTickCount();
    char buffer[4096];
    bool exited = false;
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
            break; // the child has gone and its output is read
        if (available > 0) {
            DWORD read = 0;
            if (!::ReadFile(readEnd, buffer, available < sizeof buffer ? available : sizeof buffer,
                            &read, nullptr))
                break;
            result.output.append(buffer, read);
            continue;
        }
        if (exited)
            break;
        exited = ::WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
        if (!exited && ::GetTickCount() - startedAt > timeoutMilliseconds) {
            ::TerminateProcess(process.hProcess, 0xDEAD);
            result.timedOut = true;
            exited = true;
        }
    }
    ::CloseHandle(readEnd);
    // A child may also hang after closing its output.
    const DWORD elapsed = ::GetTickCount() - startedAt;
    const DWORD left = elapsed < timeoutMilliseconds ? timeoutMilliseconds - elapsed : 0;
    if (::WaitForSingleObject(process.hProcess, left) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 0xDEAD);
        result.timedOut = true;
        ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    ::GetExitCodeProcess(process.hProcess, &result.exitCode);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return result;
}

// Points COM at the stand-in server beside this test, once for all tests:
// the registration is shared by every build tree, and the last one wins.
class RegisterStandinServer : public ::testing::Environment {
  public:
    void SetUp() override {
        ProgramResult result = RunProgram(L"tarnidx_standin_register.exe", L"register");
        ASSERT_EQ(result.exitCode, 0u) << result.output;
    }
};

inline double OleDateNow() {
    SYSTEMTIME now;
    ::GetSystemTime(&now);
    double date = 0;
    ::SystemTimeToVariantTime(&now, &date);
    return date;
}

// The low 32 bits of the double's IEEE-754 image.
inline std::uint32_t LowBits(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return static_cast<std::uint32_t>(bits);
}

// A text in the code page the plug-in converts with, as the log holds it.
inline std::string AnsiToUtf8(const std::string& text) {
    if (text.empty())
        return std::string();
    int wideLength =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(wideLength, L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                          wideLength);
    int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string out(length, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &out[0], length, nullptr, nullptr);
    return out;
}

// The four replacements that the plug-in makes in nicks and channel names
// (and the formatting makes in the text).
inline std::string EscapedHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// A transcript field that passes exactly these bytes.
inline std::string TranscriptField(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '\\') {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

class ReplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        const std::wstring stem =
            TempDirectory() + L"tarnidx-e2e-" + Widen(RunTag()) + L"-" + Widen(name);
        logPath_ = stem + L".jsonl";
        transcriptPath_ = stem + L".transcript";
        registryRoot_ = L"Software\\TarnidxStandinTests\\" + Widen(RunTag()) + L"-" + Widen(name);
        static int testNumber = 0;
        TestTag() = RunTag() + "." + std::to_string(++testNumber);
        ::DeleteFileW(logPath_.c_str());
        ::SetEnvironmentVariableW(L"TARNIDX_STANDIN_LOG", logPath_.c_str());
        ::SetEnvironmentVariableW(L"TARNIDX_STANDIN_REGISTRY", registryRoot_.c_str());
        ::SetEnvironmentVariableW(L"TARNIDX_STANDIN_FAIL", nullptr);
    }

    void TearDown() override {
        ::SetEnvironmentVariableW(L"TARNIDX_STANDIN_FAIL", nullptr);
        if (!HasFailure()) {
            ::DeleteFileW(logPath_.c_str());
            ::DeleteFileW(transcriptPath_.c_str());
        }
        ::SHDeleteKeyW(HKEY_CURRENT_USER, registryRoot_.c_str());
        // Their parent goes with the last of them; RegDeleteKey leaves a key
        // that still has subkeys.
        ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TarnidxStandinTests");
    }

    // Replays the lines (transcript format) and returns the replay's output.
    ProgramResult Replay(const std::vector<std::string>& lines,
                         const std::wstring& options = std::wstring(),
                         DWORD timeoutMilliseconds = 120000) {
        std::ofstream transcript(transcriptPath_.c_str(), std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines)
            transcript << line << "\n";
        transcript.close();
        return RunProgram(L"tarnidx_replay.exe", options + L" \"" + transcriptPath_ + L"\"",
                          timeoutMilliseconds);
    }

    // For runs where only the cost or the host's view counts.
    void LogNothing() { ::SetEnvironmentVariableW(L"TARNIDX_STANDIN_LOG", L"NUL"); }
    void ClearLog() { ::DeleteFileW(logPath_.c_str()); }

    // What the stand-in keeps once the component has registered: the next
    // event goes straight through.
    void MarkComponentRegistered() {
        const std::wstring key = registryRoot_ + L"\\Registered\\" + Widen(kComponentGuid);
        HKEY created = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                    nullptr, &created, nullptr),
                  ERROR_SUCCESS);
        ::RegCloseKey(created);
    }

    std::vector<JsonValue> Records() const {
        std::ifstream log(logPath_.c_str(), std::ios::binary);
        std::stringstream content;
        content << log.rdbuf();
        return ParseJsonLines(content.str());
    }

    // One record at a time, for logs too large to hold parsed all at once.
    void ForEachRecord(const std::function<void(const JsonValue&)>& visit) const {
        std::ifstream log(logPath_.c_str(), std::ios::binary);
        std::string line;
        while (std::getline(log, line)) {
            if (line.find_first_not_of(" \t\r") != std::string::npos)
                visit(JsonReader(line).ReadDocument());
        }
    }

    static std::vector<JsonValue> OfKind(const std::vector<JsonValue>& records,
                                         const std::string& kind) {
        std::vector<JsonValue> matching;
        for (const JsonValue& record : records)
            if (record["kind"].text == kind)
                matching.push_back(record);
        return matching;
    }

    std::vector<JsonValue> Events() const { return OfKind(Records(), "event"); }

    std::wstring logPath_;
    std::wstring transcriptPath_;
    std::wstring registryRoot_;
};

inline const JsonValue& Property(const JsonValue& event, const std::string& name) {
    static const JsonValue missing;
    for (const JsonValue& property : event["properties"].items)
        if (property["name"].text == name)
            return property;
    return missing;
}

inline std::vector<std::string> PropertyNames(const JsonValue& event) {
    std::vector<std::string> names;
    for (const JsonValue& property : event["properties"].items)
        names.push_back(property["name"].text);
    return names;
}

inline std::string Content(const JsonValue& event) {
    return Property(event, "content")["value"].text;
}

inline std::uint32_t ConversationId(const JsonValue& event) {
    return static_cast<std::uint32_t>(Property(event, "conversation_id")["value"].number);
}

// The line of the replay's output that starts with prefix, without it.
inline std::string OutputLine(const std::string& output, const std::string& prefix) {
    size_t start = output.find(prefix);
    if (start == std::string::npos)
        return "(no line " + prefix + ")";
    start += prefix.size();
    size_t end = output.find_first_of("\r\n", start);
    return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace e2e
