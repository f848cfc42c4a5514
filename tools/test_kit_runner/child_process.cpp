#include "tools/test_kit_runner/child_process.h"

#include "tools/command_line/wide_arguments.h"

#include <cwctype>

namespace test_kit {
namespace {

// The runner's environment with the suite's variables over it, as
// CreateProcessW takes it: NAME=VALUE\0...\0\0.
std::vector<wchar_t> EnvironmentBlock(const std::vector<std::wstring>& overrides) {
    std::vector<std::wstring> variables;
    if (wchar_t* const strings = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = strings; *p; p += std::wcslen(p) + 1)
            variables.emplace_back(p);
        ::FreeEnvironmentStringsW(strings);
    }
    // Names compare without case, as Windows's do; "=C:" and the like stay.
    auto nameOf = [](const std::wstring& variable) {
        std::wstring name = variable.substr(0, variable.find(L'=', 1));
        for (wchar_t& c : name)
            c = static_cast<wchar_t>(std::towupper(c));
        return name;
    };
    for (const std::wstring& over : overrides) {
        const std::wstring name = nameOf(over);
        bool replaced = false;
        for (std::wstring& variable : variables) {
            if (nameOf(variable) == name) {
                variable = over;
                replaced = true;
            }
        }
        if (!replaced)
            variables.push_back(over);
    }
    std::vector<wchar_t> block;
    for (const std::wstring& variable : variables) {
        block.insert(block.end(), variable.begin(), variable.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

tarnidx::unique_handle InheritableFile(const std::wstring& path, DWORD access, DWORD creation) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return tarnidx::unique_handle(tarnidx::handle_or_null(
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      &inherit, creation, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

tarnidx::unique_handle KillingJob() {
    tarnidx::unique_handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    // A crash ends the process at once, without a dialog that waits for a
    // person; the job's last handle closing ends everything in it.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits))
        job.reset();
    return job;
}

} // namespace

std::wstring QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote they are doubled too.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

bool StartChild(const ChildStart& start, Child& child, DWORD& error) {
    std::wstring commandLine = QuoteArgument(start.program);
    for (const std::wstring& argument : start.arguments)
        commandLine += L" " + QuoteArgument(argument);
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    std::vector<wchar_t> environment = EnvironmentBlock(start.environment);

    // Only this child inherits these handles: every child is started from the
    // runner's one thread, and the runner closes its copies at once.
    tarnidx::unique_handle output = InheritableFile(start.output, GENERIC_WRITE, CREATE_ALWAYS);
    tarnidx::unique_handle input = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
    if (!output || !input) {
        error = ::GetLastError();
        return false;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    PROCESS_INFORMATION started = {};
    if (!::CreateProcessW(start.program.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                          start.folder.empty() ? nullptr : start.folder.c_str(), &startup,
                          &started)) {
        error = ::GetLastError();
        return false;
    }
    tarnidx::unique_handle thread(started.hThread);
    child.process.reset(started.hProcess);
    child.job = KillingJob();
    // Where the runner itself is in a job that allows no other (Windows 7),
    // the child runs without one: a timeout still ends it, not what it started.
    if (child.job && !::AssignProcessToJobObject(child.job.get(), child.process.get()))
        child.job.reset();
    ::ResumeThread(thread.get());
    child.started = ::GetTickCount();
    child.timeoutMilliseconds = start.timeoutSeconds * 1000;
    return true;
}

DWORD MillisecondsLeft(const Child& child) {
    // Unsigned, so that the tick count's wrap after 49 days does no harm.
    const DWORD elapsed = ::GetTickCount() - child.started;
    return elapsed < child.timeoutMilliseconds ? child.timeoutMilliseconds - elapsed : 0;
}

void EndChild(Child& child, DWORD status) {
    if (child.job)
        ::TerminateJobObject(child.job.get(), status);
    else
        ::TerminateProcess(child.process.get(), status);
    ::WaitForSingleObject(child.process.get(), 10000);
}

Ending EndingOf(const Child& child) {
    Ending ending;
    DWORD status = 0;
    ::GetExitCodeProcess(child.process.get(), &status);
    ending.status = status;
    return ending;
}

Ending RunToEnd(ChildStart start, std::string& output) {
    output.clear();
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t file[MAX_PATH + 1] = {};
    if (!::GetTempPathW(MAX_PATH + 1, folder) || !::GetTempFileNameW(folder, L"tkr", 0, file))
        return Ending{Ending::Kind::NotStarted, ::GetLastError()};
    start.output = file;
    Child child;
    DWORD error = 0;
    Ending ending{Ending::Kind::NotStarted, 0};
    if (!StartChild(start, child, error)) {
        ending.status = error;
    } else if (::WaitForSingleObject(child.process.get(), start.timeoutSeconds * 1000) !=
               WAIT_OBJECT_0) {
        EndChild(child, ERROR_TIMEOUT);
        ending.kind = Ending::Kind::TimedOut;
    } else {
        ending = EndingOf(child);
    }
    ReadWholeFile(file, output);
    ::DeleteFileW(file);
    return ending;
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
    bytes.clear();
    tarnidx::unique_handle file(tarnidx::handle_or_null(
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file)
        return false;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return true;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
    tarnidx::unique_handle file(tarnidx::handle_or_null(::CreateFileW(
        path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
    DWORD written = 0;
    return file &&
           ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) &&
           written == bytes.size() && ::FlushFileBuffers(file.get());
}

void Say(const std::string& utf8) {
    const std::string line = utf8 + "\r\n";
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (::GetConsoleMode(out, &mode)) {
        const std::wstring wide = command_line::WideFromUtf8(line);
        ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
        ::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
}

std::wstring SystemProgram(const wchar_t* name) {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (!length || length > MAX_PATH)
        return std::wstring();
    return std::wstring(folder, length) + L"\\" + name;
}

} // namespace test_kit
