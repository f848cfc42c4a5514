#include "tools/test_kit_runner/machine_changes.h"

#include "tools/command_line/wide_arguments.h"
#include "tools/test_kit_runner/child_process.h"

#include <windows.h>

namespace test_kit {
namespace {

// Each a ceiling far above what the command takes on a busy machine.
constexpr unsigned kZoneSeconds = 60;
constexpr unsigned kRegistrationSeconds = 300;

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// tzutil where a 32-bit program finds it: System32 (SysWOW64 on 64-bit
// Windows, which has one too), else the 64-bit one through Sysnative.
std::wstring Tzutil() {
    std::wstring system = SystemProgram(L"tzutil.exe");
    if (!system.empty() && ::GetFileAttributesW(system.c_str()) != INVALID_FILE_ATTRIBUTES)
        return system;
    wchar_t windows[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
    if (!length || length > MAX_PATH)
        return std::wstring();
    const std::wstring native = std::wstring(windows, length) + L"\\Sysnative\\tzutil.exe";
    return ::GetFileAttributesW(native.c_str()) != INVALID_FILE_ATTRIBUTES ? native
                                                                           : std::wstring();
}

bool RunTzutil(const std::vector<std::wstring>& arguments, std::string& output, std::string& why) {
    ChildStart start;
    start.program = Tzutil();
    if (start.program.empty()) {
        why = "there is no tzutil here";
        return false;
    }
    start.arguments = arguments;
    start.timeoutSeconds = kZoneSeconds;
    const Ending ending = RunToEnd(start, output);
    output = Trimmed(output);
    if (ending.kind == Ending::Kind::Exited && ending.status == 0)
        return true;
    why = "tzutil: " + DescribeEnding(ending, kZoneSeconds) + (output.empty() ? "" : ": " + output);
    return false;
}

} // namespace

bool ReadZone(std::string& zone, std::string& why) {
    if (!RunTzutil({L"/g"}, zone, why))
        return false;
    if (zone.empty()) {
        why = "tzutil names no zone";
        return false;
    }
    return true;
}

bool SetZone(const std::string& zone, std::string& why) {
    std::string output;
    return RunTzutil({L"/s", command_line::WideFromUtf8(zone)}, output, why);
}

bool RunRegistrationTool(const KitFolders& folders, const wchar_t* command) {
    ChildStart start;
    start.program = folders.kit + L"\\tarnidx_standin_register.exe";
    start.arguments = {command};
    start.folder = folders.kit;
    start.timeoutSeconds = kRegistrationSeconds;
    std::string output;
    const Ending ending = RunToEnd(start, output);
    const bool done = ending.kind == Ending::Kind::Exited && ending.status == 0;
    // All it said goes to logs\register.txt; the screen gets the scope it
    // used and its count, or, when it failed, every line.
    static std::string said;
    said += output;
    WriteWholeFile(folders.logs + L"\\register.txt", said);
    std::size_t begin = 0;
    while (begin < output.size()) {
        std::size_t end = output.find('\n', begin);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = Trimmed(output.substr(begin, end - begin));
        const bool summary = line.find(": scope ") != std::string::npos ||
                             line.find(" removed, ") != std::string::npos;
        if (!line.empty() && (summary || !done))
            Say("stand-in server: " + line);
        begin = end + 1;
    }
    if (done)
        return true;
    Say("stand-in server: the registration tool's " + command_line::Utf8FromWide(command) +
        " failed: " + DescribeEnding(ending, kRegistrationSeconds));
    return false;
}

bool RecordState(const KitFolders& folders, const MachineState& state) {
    if (WriteWholeFile(folders.state, StateText(state)))
        return true;
    Say("kit: cannot write " + command_line::Utf8FromWide(folders.state) + " (error " +
        std::to_string(::GetLastError()) + "), so it changes nothing");
    return false;
}

bool PutBack(const KitFolders& folders, const MachineState& state) {
    MachineState left = state;
    if (state.registered) {
        if (RunRegistrationTool(folders, L"unregister")) {
            Say("stand-in server: unregistered");
            left.registered = false;
        } else {
            Say("stand-in server: still registered; run tarnidx_standin_register.exe unregister");
        }
    }
    if (!state.zone.empty()) {
        std::string why;
        std::string now;
        if (SetZone(state.zone, why) && ReadZone(now, why) && now == state.zone) {
            Say("time zone: " + state.zone + " again");
            left.zone.clear();
        } else {
            Say("time zone: cannot put back " + state.zone + ": " +
                (why.empty() ? "tzutil says " + now : why) + "; run tzutil /s \"" + state.zone +
                "\"");
        }
    }
    if (left.zone.empty() && !left.registered) {
        ::DeleteFileW(folders.state.c_str());
        return true;
    }
    // What is still changed, for the next start to try again.
    WriteWholeFile(folders.state, StateText(left));
    Say("kit: the machine is not as it was; " + command_line::Utf8FromWide(folders.state) +
        " keeps what is left for the next run");
    return false;
}

} // namespace test_kit
