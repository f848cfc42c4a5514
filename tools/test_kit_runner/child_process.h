// The kit's child processes: each started without a shell, from a full path,
// in a job object of its own that ends it and everything it started when the
// job is ended or its last handle closes (the runner too may be killed).
#pragma once

#include "tarnidx/owners/owners.h"
#include "tools/test_kit_runner/verdict.h"

#include <windows.h>

#include <string>
#include <vector>

namespace test_kit {

struct Child {
    tarnidx::unique_handle job;
    tarnidx::unique_handle process;
    DWORD started = 0; // GetTickCount's
    DWORD timeoutMilliseconds = 0;
};

// How long it may still run; 0 once its time is up.
DWORD MillisecondsLeft(const Child& child);

struct ChildStart {
    std::wstring program; // a full path
    std::vector<std::wstring> arguments;
    std::vector<std::wstring> environment; // NAME=VALUE, over the runner's own
    std::wstring folder;                   // its current folder
    std::wstring output;                   // the file for its standard output and error
    unsigned timeoutSeconds = 0;
};

// False with the Windows error when it cannot start.
bool StartChild(const ChildStart& start, Child& child, DWORD& error);

// Ends it and what it started, with the status given; waits for it.
void EndChild(Child& child, DWORD status);

// How a child that has ended ended.
Ending EndingOf(const Child& child);

// Starts, waits at most the timeout, ends it then; its output read back as
// text. For the short system commands of the runner's set-up and clean-up.
Ending RunToEnd(ChildStart start, std::string& output);

// The argument quoted as CommandLineToArgvW and the C run time split it.
std::wstring QuoteArgument(const std::wstring& argument);

// The file's bytes; false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string& bytes);
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);

// One line for a person: to the console as UTF-16, else as UTF-8.
void Say(const std::string& utf8);

// Where the system's own programs are: %SystemRoot%\System32 as this
// process sees it.
std::wstring SystemProgram(const wchar_t* name);

} // namespace test_kit
