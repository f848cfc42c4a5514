// A chat host of our own: loads the plug-in like the chat client does, and
// replays a transcript through its four entry points, on threads in the COM
// state one asks for. README.md describes the options and the output.
#include "tarnidx/host/entry_points.h"
#include "tarnidx/owners.h"
#include "tools/replay/allocation_faults.h"
#include "tools/replay/entry_point_model.h"
#include "tools/replay/transcript.h"

#include <ole2.h>
#include <psapi.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

void ReleasePages(void* pages) {
    ::VirtualFree(pages, 0, MEM_RELEASE);
}
using unique_pages = tarnidx::unique_any<void*, &ReleasePages>;

enum class Apartment { None, Sta, Mta };

// Once: the chosen allocation alone fails. Onwards: it and every later one,
// as when memory has run out. Both: for each message a sweep of each kind,
// once first.
enum class AllocationFaults { None, Once, Onwards, Both };

struct Options {
    std::string dllPath;
    std::string transcriptPath;
    Apartment apartment = Apartment::None;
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
};

// Set once every thread has arrived.
struct Barrier {
    LONG remaining = 0;
    tarnidx::unique_handle allArrived{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
};

void Arrive(Barrier& barrier) {
    if (::InterlockedDecrement(&barrier.remaining) == 0)
        ::SetEvent(barrier.allArrived.get());
}

struct Replay {
    const Options* options = nullptr;
    const std::vector<replay::Message>* messages = nullptr;
    tarnidx::EntryPointFunction entryPoints[4] = {};
    Barrier ready; // every thread is in its apartment
    tarnidx::unique_handle start{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    Barrier finished; // every thread has made its calls
    intptr_t noAccessAddress = 0;
};

struct ThreadRun {
    Replay* replay = nullptr;
    unsigned index = 0;
    HRESULT hostInit = S_OK;
    std::string before;
    std::string afterCalls;
    std::string afterHostUninit;
    long liveStandinObjects = -1;
    SIZE_T privateBytesAfter = 0;
    unsigned long calls = 0;
};

// The transcript line a thread is replaying, for the report of a crash.
thread_local const replay::Message* t_currentMessage = nullptr;

const char* ApartmentName(Apartment apartment) {
    switch (apartment) {
    case Apartment::Sta:
        return "sta";
    case Apartment::Mta:
        return "mta";
    default:
        return "none";
    }
}

// The thread's COM state, found by asking to join the multithreaded
// apartment: S_OK means the thread had no COM, S_FALSE that it was in the
// MTA already, RPC_E_CHANGED_MODE that it is a single-threaded apartment.
// Leaves the state as it found it.
std::string ProbeApartment() {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (hr == S_OK || hr == S_FALSE)
        ::CoUninitialize();
    if (hr == S_OK)
        return "none";
    if (hr == S_FALSE)
        return "mta";
    if (hr == RPC_E_CHANGED_MODE)
        return "sta";
    char text[32];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// The process's private committed memory. Wine leaves PrivateUsage at 0 but
// fills PagefileUsage, which Windows defines as the same commit charge.
SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(),
                                reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters))
        return 0;
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// The stand-in server's count of its live objects, when it is loaded.
long LiveStandinObjects() {
    HMODULE standin = ::GetModuleHandleA("tarnidx_standin_server.dll");
    if (!standin)
        return -1;
    using CountFunction = long (*)();
    auto count = reinterpret_cast<CountFunction>(
        reinterpret_cast<void*>(::GetProcAddress(standin, "StandinLiveObjectCount")));
    return count ? count() : -1;
}

std::string Printable(const char* argument) {
    if (!argument)
        return "(null)";
    std::string out;
    for (; *argument; ++argument) {
        const unsigned char c = static_cast<unsigned char>(*argument);
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, c == '\\' ? "\\\\" : "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    const replay::Message* message = t_currentMessage;
    std::fprintf(stderr, "replay: crash 0x%08lX at %p", exception->ExceptionRecord->ExceptionCode,
                 exception->ExceptionRecord->ExceptionAddress);
    if (message)
        std::fprintf(stderr, " in %s, transcript line %d", replay::ExportName(message->kind),
                     message->line);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

void CallEntryPoint(const Replay& replay, ThreadRun& run, const replay::Message& message,
                    unsigned repetition) {
    const Options& options = *replay.options;
    // Copies only for a thread's names or a call's mark: a stretched text
    // may be large, and the host passes its own strings as they are.
    const char* sender = message.sender.pointer();
    const char* target = message.target.pointer();
    const char* text = message.text.pointer();
    std::string taggedSender;
    std::string taggedTarget;
    std::string markedText;
    if (options.threadNames) {
        const std::string suffix = "~" + std::to_string(run.index);
        if (sender) {
            taggedSender = message.sender.text + suffix;
            sender = taggedSender.c_str();
        }
        if (target) {
            taggedTarget = message.target.text + suffix;
            target = taggedTarget.c_str();
        }
    }
    if (options.markCalls && text) {
        markedText = message.text.text + " [" + std::to_string(run.index) + "." +
                     std::to_string(repetition) + "." + std::to_string(message.line) + "]";
        text = markedText.c_str();
    }
    if (options.verbose)
        std::printf("call: line %d %s sender=\"%s\" target=\"%s\" text=\"%s\"\n", message.line,
                    replay::ExportName(message.kind), Printable(sender).c_str(),
                    Printable(target).c_str(), Printable(text).c_str());

    // A real host may pass anything in positions 2 to 4; so does this one,
    // an address that faults when read among them.
    const intptr_t garbage[][3] = {
        {static_cast<intptr_t>(0xDEADBEEF), static_cast<intptr_t>(0xFEEEFEEE),
         static_cast<intptr_t>(0xBAADF00D)},
        {replay.noAccessAddress, 1, -1},
        {0, static_cast<intptr_t>(0xCCCCCCCC), replay.noAccessAddress + 0x10},
    };
    const intptr_t* unused = garbage[run.calls % 3];
    t_currentMessage = &message;
    replay.entryPoints[static_cast<int>(message.kind)](sender, unused[0], unused[1], unused[2],
                                                       target, text);
    t_currentMessage = nullptr;
    ++run.calls;
    if (options.memoryEvery && run.index == 0 && run.calls % options.memoryEvery == 0)
        std::printf("memory: after %lu calls: private bytes %lu\n", run.calls,
                    static_cast<unsigned long>(PrivateBytes()));
}

// No call of the plug-in makes anywhere near this many allocations; a sweep
// that gets here has found a call that never ends without a failure.
constexpr unsigned kMostAllocationRounds = 100000;

// Makes one message's call over and over, the first time with the plug-in's
// first allocation failing, then its second, and so on, until a call makes
// fewer allocations than the one chosen to fail and so runs without a
// failure. After each round: the thread's COM state, and what the plug-in
// still holds of the stand-in and of memory.
void SweepAllocationFaults(const Replay& replay, ThreadRun& run, const replay::Message& message,
                           unsigned repetition, bool onwards) {
    const replay::AllocationsHeld heldBefore = replay::AllocationsHeldByPlugin();
    unsigned rounds = 0;
    unsigned roundsWithFailure = 0;
    unsigned comChanged = 0;
    unsigned allocationsWithoutFailure = 0;
    long mostLiveStandinObjects = 0;
    for (unsigned failAt = 1; failAt <= kMostAllocationRounds; ++failAt) {
        replay::ArmAllocationFaults(failAt, onwards);
        CallEntryPoint(replay, run, message, repetition);
        const replay::AllocationRound round = replay::DisarmAllocationFaults();
        ++rounds;
        if (ProbeApartment() != run.before)
            ++comChanged;
        const long live = LiveStandinObjects();
        if (live > mostLiveStandinObjects)
            mostLiveStandinObjects = live;
        if (!round.injected) {
            allocationsWithoutFailure = round.allocations;
            break;
        }
        ++roundsWithFailure;
    }
    const replay::AllocationsHeld heldAfter = replay::AllocationsHeldByPlugin();
    std::printf("allocations: line %d %s: %u rounds, %u with a failure, %u allocations without "
                "one, com changed in %u, most stand-in objects left %ld, held after the rounds: "
                "heap blocks %ld strings %ld arrays %ld\n",
                message.line, onwards ? "onwards" : "once", rounds, roundsWithFailure,
                allocationsWithoutFailure, comChanged, mostLiveStandinObjects,
                heldAfter.heapBlocks - heldBefore.heapBlocks,
                heldAfter.strings - heldBefore.strings, heldAfter.arrays - heldBefore.arrays);
}

DWORD WINAPI ReplayOnThread(void* parameter) {
    ThreadRun& run = *static_cast<ThreadRun*>(parameter);
    Replay& replay = *run.replay;
    const Options& options = *replay.options;

    if (options.apartment == Apartment::Sta)
        run.hostInit = ::CoInitialize(nullptr);
    else if (options.apartment == Apartment::Mta)
        run.hostInit = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    run.before = ProbeApartment();

    Arrive(replay.ready);
    ::WaitForSingleObject(replay.start.get(), INFINITE);
    for (unsigned repetition = 0; repetition < options.repeat; ++repetition) {
        for (const replay::Message& message : *replay.messages) {
            if (message.pauseMilliseconds != 0) {
                if (!options.noPauses)
                    ::Sleep(message.pauseMilliseconds);
            } else if (options.allocationFaults != AllocationFaults::None) {
                if (options.allocationFaults != AllocationFaults::Onwards)
                    SweepAllocationFaults(replay, run, message, repetition, false);
                if (options.allocationFaults != AllocationFaults::Once)
                    SweepAllocationFaults(replay, run, message, repetition, true);
            } else {
                CallEntryPoint(replay, run, message, repetition);
            }
        }
    }

    run.afterCalls = ProbeApartment();
    // Once no thread calls any more, and while the host's own apartments
    // live, the stand-in stays loaded and its count shows whether the plug-in
    // let go of everything it took.
    Arrive(replay.finished);
    ::WaitForSingleObject(replay.finished.allArrived.get(), INFINITE);
    if (run.index == 0) {
        run.liveStandinObjects = LiveStandinObjects();
        run.privateBytesAfter = PrivateBytes();
    }
    if (options.apartment != Apartment::None && SUCCEEDED(run.hostInit))
        ::CoUninitialize();
    run.afterHostUninit = ProbeApartment();
    return 0;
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

// The text repeated until it is size bytes long, the last copy cut short.
std::string Stretched(const std::string& text, size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() + text.size() <= size)
        out += text;
    out.append(text, 0, size - out.size());
    return out;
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
                 "  --memory-every N    print the private bytes after every N calls of thread 0\n"
                 "  --no-pauses         skip the transcript's pause lines\n"
                 "  --stretch-text N    repeat each text until it is N bytes long\n"
                 "  --stretch-line L    stretch only the text of transcript line L\n"
                 "  --fail-allocations MODE\n"
                 "                      once, onwards or both: make each call again and again,\n"
                 "                      with its first, second... allocation failing (onwards:\n"
                 "                      and every later one), until one runs without a failure\n"
                 "  --verbose           print every call\n");
    return 64;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--dll" && hasValue) {
            options.dllPath = argv[++i];
        } else if (argument == "--apartment" && hasValue) {
            const std::string mode = argv[++i];
            if (mode == "none")
                options.apartment = Apartment::None;
            else if (mode == "sta")
                options.apartment = Apartment::Sta;
            else if (mode == "mta")
                options.apartment = Apartment::Mta;
            else
                return false;
        } else if (argument == "--repeat" && hasValue) {
            if (!ParseCount(argv[++i], options.repeat))
                return false;
        } else if (argument == "--threads" && hasValue) {
            if (!ParseCount(argv[++i], options.threads) || options.threads > 256)
                return false;
        } else if (argument == "--memory-every" && hasValue) {
            if (!ParseCount(argv[++i], options.memoryEvery))
                return false;
        } else if (argument == "--stretch-text" && hasValue) {
            if (!ParseSize(argv[++i], options.stretchText))
                return false;
        } else if (argument == "--stretch-line" && hasValue) {
            if (!ParseCount(argv[++i], options.stretchLine))
                return false;
        } else if (argument == "--fail-allocations" && hasValue) {
            const std::string mode = argv[++i];
            if (mode == "once")
                options.allocationFaults = AllocationFaults::Once;
            else if (mode == "onwards")
                options.allocationFaults = AllocationFaults::Onwards;
            else if (mode == "both")
                options.allocationFaults = AllocationFaults::Both;
            else
                return false;
        } else if (argument == "--thread-names") {
            options.threadNames = true;
        } else if (argument == "--mark-calls") {
            options.markCalls = true;
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--no-pauses") {
            options.noPauses = true;
        } else if (argument.size() > 2 && argument.compare(0, 2, "--") == 0) {
            return false;
        } else if (options.transcriptPath.empty()) {
            options.transcriptPath = argument;
        } else {
            return false;
        }
    }
    // The sweep counts the allocations of one call at a time.
    if (options.allocationFaults != AllocationFaults::None && options.threads != 1)
        return false;
    return !options.transcriptPath.empty();
}

std::string BesideThisProgram(const char* fileName) {
    char self[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, length);
    size_t slash = path.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + fileName;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options))
        return Usage();
    if (options.dllPath.empty())
        options.dllPath = BesideThisProgram("tarnidx.dll");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ::SetUnhandledExceptionFilter(ReportCrash);

    std::ifstream file(options.transcriptPath, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "replay: cannot read %s\n", options.transcriptPath.c_str());
        return 2;
    }
    std::ostringstream content;
    content << file.rdbuf();
    std::vector<replay::Message> messages;
    std::string error;
    if (!replay::ParseTranscript(content.str(), messages, error)) {
        std::fprintf(stderr, "replay: %s: %s\n", options.transcriptPath.c_str(), error.c_str());
        return 2;
    }
    if (options.stretchText) {
        for (replay::Message& message : messages) {
            const bool chosen =
                options.stretchLine == 0 || message.line == static_cast<int>(options.stretchLine);
            if (chosen && !message.text.isNull && !message.text.text.empty())
                message.text.text = Stretched(message.text.text, options.stretchText);
        }
    }

    tarnidx::unique_hmodule plugin(::LoadLibraryA(options.dllPath.c_str()));
    if (!plugin) {
        std::fprintf(stderr, "replay: cannot load %s (error %lu)\n", options.dllPath.c_str(),
                     ::GetLastError());
        return 1;
    }
    char loadedPath[MAX_PATH] = {};
    ::GetModuleFileNameA(plugin.get(), loadedPath, MAX_PATH);

    Replay replay;
    replay.options = &options;
    replay.messages = &messages;
    for (replay::MessageKind kind : replay::kEveryMessageKind) {
        FARPROC address = ::GetProcAddress(plugin.get(), replay::ExportName(kind));
        if (!address) {
            std::fprintf(stderr, "replay: %s does not export %s\n", loadedPath,
                         replay::ExportName(kind));
            return 1;
        }
        replay.entryPoints[static_cast<int>(kind)] =
            reinterpret_cast<tarnidx::EntryPointFunction>(reinterpret_cast<void*>(address));
    }
    std::printf("replay: loaded %s\n", loadedPath);
    if (options.allocationFaults != AllocationFaults::None) {
        std::string intercepted;
        if (!replay::InterceptAllocations(plugin.get(), intercepted, error)) {
            std::fprintf(stderr, "replay: %s\n", error.c_str());
            return 1;
        }
        std::printf("allocations: intercepted %s\n", intercepted.c_str());
    }

    // A committed page that faults when touched: an invalid pointer that a
    // plug-in reading positions 2 to 4 could not get away with.
    const unique_pages noAccess(
        ::VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    replay.noAccessAddress = reinterpret_cast<intptr_t>(noAccess.get());
    replay.ready.remaining = static_cast<LONG>(options.threads);
    replay.finished.remaining = static_cast<LONG>(options.threads);

    std::vector<ThreadRun> runs(options.threads);
    std::vector<tarnidx::unique_handle> threads;
    for (unsigned i = 0; i < options.threads; ++i) {
        runs[i].replay = &replay;
        runs[i].index = i;
        tarnidx::unique_handle thread(
            ::CreateThread(nullptr, 0, ReplayOnThread, &runs[i], 0, nullptr));
        if (!thread) {
            // The threads started so far wait for the start; they end with the process.
            std::fprintf(stderr, "replay: cannot start thread %u\n", i);
            std::exit(1);
        }
        threads.push_back(std::move(thread));
    }

    // Both figures are taken with every replaying thread alive in its
    // apartment, so that they differ only by what the calls left behind.
    ::WaitForSingleObject(replay.ready.allArrived.get(), INFINITE);
    const SIZE_T privateBefore = PrivateBytes();
    LARGE_INTEGER frequency;
    LARGE_INTEGER started;
    LARGE_INTEGER finished;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&started);
    ::SetEvent(replay.start.get());
    for (const tarnidx::unique_handle& thread : threads)
        ::WaitForSingleObject(thread.get(), INFINITE);
    ::QueryPerformanceCounter(&finished);
    const SIZE_T privateAfter = runs[0].privateBytesAfter;
    unsigned long calls = 0;
    for (const ThreadRun& run : runs)
        calls += run.calls;
    unsigned messageCount = 0;
    for (const replay::Message& message : messages)
        messageCount += message.pauseMilliseconds == 0 ? 1 : 0;
    const double seconds =
        static_cast<double>(finished.QuadPart - started.QuadPart) / frequency.QuadPart;
    unsigned long pausedMilliseconds = 0;
    for (const replay::Message& message : messages)
        pausedMilliseconds += options.noPauses ? 0 : message.pauseMilliseconds;
    const double callSeconds = seconds - pausedMilliseconds * options.repeat / 1000.0;
    std::printf("replay: %u messages x %u repetitions x %u threads = %lu calls in %.3f s "
                "(%.1f us per call on a thread, pauses left out)\n",
                messageCount, options.repeat, options.threads, calls, seconds,
                calls ? callSeconds * 1e6 * options.threads / calls : 0.0);
    for (const ThreadRun& run : runs) {
        std::printf("com: thread %u requested=%s before=%s after_calls=%s after_host_uninit=%s\n",
                    run.index, ApartmentName(options.apartment), run.before.c_str(),
                    run.afterCalls.c_str(), run.afterHostUninit.c_str());
    }
    if (runs[0].liveStandinObjects >= 0)
        std::printf("standin: live objects after the calls: %ld\n", runs[0].liveStandinObjects);
    else
        std::printf("standin: not loaded after the calls (COM unloads it once nothing of it "
                    "is held)\n");
    std::printf("memory: private bytes before %lu after %lu growth %ld\n",
                static_cast<unsigned long>(privateBefore), static_cast<unsigned long>(privateAfter),
                static_cast<long>(privateAfter) - static_cast<long>(privateBefore));

    const bool unloaded = ::FreeLibrary(plugin.release()) != 0;
    std::printf("replay: unloaded the plug-in: %s\n", unloaded ? "yes" : "no");
    return 0;
}
