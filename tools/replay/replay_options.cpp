#include "tools/replay/replay_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace replay {
namespace {

template <typename Value> struct Word {
    const char* text;
    Value value;
};

const Word<Apartment> kApartments[] = {
    {"none", Apartment::None}, {"sta", Apartment::Sta}, {"mta", Apartment::Mta}};
const Word<AllocationFaults> kAllocationFaults[] = {{"once", AllocationFaults::Once},
                                                    {"onwards", AllocationFaults::Onwards},
                                                    {"both", AllocationFaults::Both}};
const Word<ReportFormat> kFormats[] = {{"json", ReportFormat::Json}, {"text", ReportFormat::Text}};

// The value of one of the words; false for any other text.
template <typename Value, size_t N>
bool ParseWord(const char* text, const Word<Value> (&words)[N], Value& value) {
    for (const Word<Value>& word : words) {
        if (std::strcmp(text, word.text) == 0) {
            value = word.value;
            return true;
        }
    }
    return false;
}

bool ParseCount(const char* text, unsigned& value) {
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text, &end, 10);
    if (!*text || *end || parsed == 0 || parsed > 100000000UL)
        return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

// A size in bytes, up to 1 GiB: more than a 32-bit host could pass twice.
bool ParseSize(const char* text, size_t& value) {
    char* end = nullptr;
    unsigned long parsed = std::strtoul(text, &end, 10);
    if (!*text || *end || parsed == 0 || parsed > (1UL << 30))
        return false;
    value = parsed;
    return true;
}

// An option that takes a value: false when it is missing or malformed.
bool ParseValue(const std::string& argument, const char* value, Options& options) {
    if (argument == "--dll") {
        options.dllPath = value;
        return true;
    }
    if (argument == "--apartment")
        return ParseWord(value, kApartments, options.apartment);
    if (argument == "--fail-allocations")
        return ParseWord(value, kAllocationFaults, options.allocationFaults);
    if (argument == "--format")
        return ParseWord(value, kFormats, options.format);
    if (argument == "--repeat")
        return ParseCount(value, options.repeat);
    if (argument == "--threads")
        return ParseCount(value, options.threads) && options.threads <= 256;
    if (argument == "--memory-every")
        return ParseCount(value, options.memoryEvery);
    if (argument == "--stretch-text")
        return ParseSize(value, options.stretchText);
    if (argument == "--stretch-line")
        return ParseCount(value, options.stretchLine);
    return false;
}

bool TakesValue(const std::string& argument) {
    const char* const names[] = {"--dll",          "--apartment",    "--fail-allocations",
                                 "--format",       "--repeat",       "--threads",
                                 "--memory-every", "--stretch-text", "--stretch-line"};
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* name) { return argument == name; });
}

} // namespace

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (TakesValue(argument)) {
            if (i + 1 >= argc || !ParseValue(argument, argv[++i], options))
                return false;
        } else if (argument == "--thread-names") {
            options.threadNames = true;
        } else if (argument == "--mark-calls") {
            options.markCalls = true;
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--no-pauses") {
            options.noPauses = true;
        } else if (options.transcriptPath.empty() &&
                   !(argument.size() > 2 && argument.compare(0, 2, "--") == 0)) {
            options.transcriptPath = argument;
        } else {
            return false; // an unknown option, or a second transcript
        }
    }
    // The sweep counts the allocations of one call at a time.
    if (options.allocationFaults != AllocationFaults::None && options.threads != 1)
        return false;
    return !options.transcriptPath.empty();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: tarnidx_replay [options] TRANSCRIPT\n"
                 "  --dll PATH          the plug-in to load (default: tarnidx.dll beside this "
                 "program)\n"
                 "  --apartment MODE    none, sta or mta: the COM state of each replaying thread\n"
                 "                      before its calls (default none)\n"
                 "  --repeat N          replay the transcript N times on each thread\n"
                 "  --threads N         replay on N threads at once\n"
                 "  --thread-names      append ~T (T the thread's index) to senders and targets\n"
                 "  --mark-calls        append \" [T.R.L]\" (thread, repetition, line) to texts\n"
                 "  --memory-every N    report the private bytes after every N calls of thread 0\n"
                 "  --no-pauses         skip the transcript's pause lines\n"
                 "  --stretch-text N    repeat each text until it is N bytes long\n"
                 "  --stretch-line L    stretch only the text of transcript line L\n"
                 "  --fail-allocations MODE\n"
                 "                      once, onwards or both: make each call again and again,\n"
                 "                      with its first, second... allocation failing (onwards:\n"
                 "                      and every later one), until one runs without a failure\n"
                 "  --verbose           report every call\n"
                 "  --format FORMAT     json (default): one JSON object a line; text: the same\n"
                 "                      records as lines of words, for people\n");
    return 64;
}

const char* ApartmentName(Apartment apartment) {
    for (const Word<Apartment>& word : kApartments) {
        if (word.value == apartment)
            return word.text;
    }
    return "none";
}

} // namespace replay
