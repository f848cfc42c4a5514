// The replay host's command line (README.md describes every option).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace replay {

enum class Apartment { None, Sta, Mta };

// Once: the chosen allocation alone fails. Onwards: it and every later one,
// as when memory has run out. Both: for each message a sweep of each kind,
// once first.
enum class AllocationFaults { None, Once, Onwards, Both };

// JSON lines for programs, a line of words per record for people.
enum class ReportFormat { Json, Text };

struct Options {
    // In UTF-8, as the command line gives them; opened by their UTF-16 form.
    std::string dllPath;
    std::string transcriptPath;
    Apartment apartment = Apartment::None;
    unsigned long threadLocale = 0; // 0: each thread keeps the locale it starts with
    unsigned repeat = 1;
    unsigned threads = 1;
    bool threadNames = false;
    bool markCalls = false;
    unsigned memoryEvery = 0;
    bool verbose = false;
    bool noPauses = false;
    size_t stretchText = 0;
    unsigned stretchLine = 0; // 0: every line
    AllocationFaults allocationFaults = AllocationFaults::None;
    bool relocate = false;
    ReportFormat format = ReportFormat::Json;
};

// Nothing when the replay is to run; else the status to exit with, after the
// usage (tools/command_line: 2 for options that are unknown, malformed or do
// not go together).
std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options);

// "none", "sta" or "mta".
const char* ApartmentName(Apartment apartment);

} // namespace replay
