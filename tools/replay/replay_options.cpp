/*
 * Turns the replay host's argument list into an Options value. A table of rows ties each
 * command-line word to the field it fills, its limits and its help text, and Parse runs over that
 * table. A rule that spans two options is checked afterwards, once both fields are final. The
 * apartment words serve in both directions, for reading the option and for naming a mode.
 */
#include "tools/replay/replay_options.h"

#include "tools/command_line/command_line.h"

namespace replay {
namespace {

using command_line::Word;

// A mode added to the enum needs a row here, or it can be neither chosen nor named.
const Word<Apartment> kApartments[] = {
    {"none", Apartment::None}, {"sta", Apartment::Sta}, {"mta", Apartment::Mta}};
// None has no word: it is what the field keeps when the option is left out.
const Word<AllocationFaults> kAllocationFaults[] = {{"once", AllocationFaults::Once},
                                                    {"onwards", AllocationFaults::Onwards},
                                                    {"both", AllocationFaults::Both}};
const Word<ReportFormat> kFormats[] = {{"json", ReportFormat::Json}, {"text", ReportFormat::Text}};

// Fits a 32-bit unsigned. The counts it bounds start at 1, so a 0 in memoryEvery or stretchLine
// can only mean that the option was not given.
constexpr unsigned kMostCount = 100000000;
// More than a 32-bit host could pass twice.
constexpr size_t kMostStretch = size_t{1} << 30;

} // namespace

std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options) {
    using namespace command_line;
    // A row with nullptr in second place is a switch without a value. The bounds are written in
    // the type of their field (1ul, 1u, size_t{1}), so a field that changes type needs its bounds
    // changed too.
    const Syntax syntax = {
        "tarnidx_replay",
        {
            {"--dll", "PATH", "the plug-in to load (default: tarnidx.dll beside this program)",
             Text(options.dllPath)},
            {"--apartment", "MODE",
             "none, sta or mta: the COM state of each replaying thread\nbefore its calls "
             "(default none)",
             OneOf(options.apartment, kApartments)},
            {"--thread-locale", "LCID",
             "set each replaying thread's locale before its calls, a\ndecimal LCID (1049: "
             "Russian, whose ANSI code page is 1251)",
             Count(options.threadLocale, 1ul, 0xFFFFFFFFul)},
            {"--repeat", "N", "replay the transcript N times on each thread",
             Count(options.repeat, 1u, kMostCount)},
            {"--threads", "N", "replay on N threads at once (up to 256)",
             Count(options.threads, 1u, 256u)},
            {"--thread-names", nullptr, "append ~T (T the thread's index) to senders and targets",
             Flag(options.threadNames)},
            {"--mark-calls", nullptr, "append \" [T.R.L]\" (thread, repetition, line) to texts",
             Flag(options.markCalls)},
            {"--memory-every", "N", "report the private bytes after every N calls of thread 0",
             Count(options.memoryEvery, 1u, kMostCount)},
            {"--no-pauses", nullptr, "skip the transcript's pause lines", Flag(options.noPauses)},
            {"--stretch-text", "N", "repeat each text until it is N bytes long (up to 1 GiB)",
             Count(options.stretchText, size_t{1}, kMostStretch)},
            {"--stretch-line", "L", "stretch only the text of transcript line L",
             Count(options.stretchLine, 1u, kMostCount)},
            {"--fail-allocations", "MODE",
             "once, onwards or both: make each call again and again,\nwith its first, second... "
             "allocation failing (onwards:\nand every later one), until one runs without a "
             "failure;\none thread only",
             OneOf(options.allocationFaults, kAllocationFaults)},
            {"--relocate", nullptr,
             "reserve the plug-in's preferred base before loading it,\nso that the loader must "
             "move it",
             Flag(options.relocate)},
            {"--verbose", nullptr, "report every call", Flag(options.verbose)},
            {"--format", "FORMAT",
             "json (default): one JSON object a line; text: the same\nrecords as lines of words, "
             "for people",
             OneOf(options.format, kFormats)},
        },
        {{"TRANSCRIPT", &options.transcriptPath}},
    };
    // Must come before the check below, which reads fields that Parse fills. That way the order of
    // the options does not matter: --threads 2 is refused with --fail-allocations whichever comes
    // first.
    if (const std::optional<int> status = Parse(syntax, argc, argv))
        return status;
    // The sweep counts the allocations of one call at a time.
    if (options.allocationFaults != AllocationFaults::None && options.threads != 1)
        return BadUsage(syntax, "--fail-allocations takes one thread");
    return std::nullopt;
}

// The result points to static text, so the caller neither frees it nor has to copy it.
const char* ApartmentName(Apartment apartment) {
    for (const Word<Apartment>& word : kApartments) {
        if (word.value == apartment)
            return word.text;
    }
    // Reached only by a value without a row in kApartments.
    return "none";
}

} // namespace replay
