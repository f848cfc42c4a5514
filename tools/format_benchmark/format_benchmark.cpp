// Throughput of the formatting code, one program for both builds: natively,
// and as i686 under Wine, where the code is the DLL's. Each text shape at
// 1 KiB, 64 KiB and 1 MiB goes through both converters, beside a memcpy of as
// many bytes as the converter writes into a buffer allocated for that copy,
// as the converter's result is. Then the heap's peak during one conversion of
// 1 MiB dense with codes. One JSON object per line on stdout; run.sh puts the
// two builds side by side.
//
//   tarnidx_format_benchmark [--build NAME] [--shape NAME] [--portable] [--quick]
// --portable takes the scan path of processors without SSE2; --help says more.
#include "tarnidx/format/control_codes_to_html.h"
#include "tarnidx/format/scan_path.h"
#include "tarnidx/format/tags_to_control_codes.h"
#include "tools/command_line/command_line.h"
#include "tools/json_lines/json_record.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The heap as the converters see it: every operator new is counted, so the
// peak of live bytes during one call is known. The size goes in front of each
// block, where operator delete finds it.
namespace {

std::size_t g_liveBytes = 0;
std::size_t g_peakBytes = 0;

constexpr std::size_t kHeader = 16; // keeps the blocks' alignment

} // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(block, &size, sizeof size);
    g_liveBytes += size;
    g_peakBytes = std::max(g_peakBytes, g_liveBytes);
    return static_cast<char*>(block) + kHeader;
}

void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    void* block = static_cast<char*>(pointer) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    g_liveBytes -= size;
    std::free(block);
}

void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete[](void* pointer) noexcept {
    operator delete(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

// Keeps the compiler from dropping a result that nothing reads.
void Escape(const void* pointer) {
#if defined(__GNUC__)
    asm volatile("" : : "r"(pointer) : "memory");
#else
    static const void* volatile sink;
    sink = pointer;
#endif
}

class Prng {
  public:
    std::size_t Below(std::size_t bound) {
        state_ = state_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>((state_ >> 33) % bound);
    }

  private:
    std::uint64_t state_ = 42;
};

// Repeats pieces drawn from the list until the text has exactly size bytes.
std::string Fill(std::size_t size, const std::vector<std::string>& pieces) {
    Prng prng;
    std::string text;
    while (text.size() < size) {
        text += pieces[prng.Below(pieces.size())];
    }
    text.resize(size);
    return text;
}

std::string PlainChat(std::size_t size) {
    return Fill(size, {"hello ", "there, ", "anyone ", "seen ",      "the ",     "build ",
                       "logs? ", "it's ",   "fine ",   "now. ",      "thanks! ", "see ",
                       "you ",   "at ",     "8pm ",    "tomorrow; ", "bring ",   "maps ",
                       "(the ",  "old ",    "ones) ",  "ok "});
}

// A hex escape takes every hex digit after it, so each code is a literal of
// its own, joined to the text after it.
std::string DenseControlCodes(std::size_t size) {
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    return Fill(size, {"\x02"
                       "ab",
                       "\x03"
                       "4cd",
                       "\x03"
                       "12,05e",
                       "\x16"
                       "fg",
                       "\x0F"
                       "h",
                       "\x1F"
                       "ij",
                       "\x03"
                       "k",
                       "\x03"
                       "7,3lm",
                       "\x02"
                       "n\x1F"});
}

std::string DenseEscapes(std::size_t size) {
    return Fill(size, {"a<b", "&c", "d>", "\"e\"", "<f>", "&amp;", " "});
}

// `unit` repeated, cut or padded with spaces to leave just the room for `last`.
std::string RepeatedThen(std::size_t size, const std::string& unit, const std::string& last) {
    std::string text;
    while (text.size() + unit.size() < size) {
        text += unit;
    }
    text.resize(size - last.size(), ' ');
    return text + last;
}

// The shapes that would make a naive colour tag search quadratic.
std::string ManyOpenersThenOneClose(std::size_t size) {
    return RepeatedThen(size, "<color", ">");
}

std::string ManyOpenersNoClose(std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "<color";
    }
    text.resize(size);
    return text;
}

std::string TagChain(std::size_t size) {
    return RepeatedThen(size, "<color <bold>", "red>");
}

std::string ClosedTags(std::size_t size) {
    return Fill(size, {"<color <bold>red>", "<color red,blue>x", "<color>1", "<bold>y<stop>",
                       "<underline>z", "<color grey>"});
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
    bool tagsOnly; // only a tag converter has anything to do with it
};

const Shape kShapes[] = {
    {"plain", PlainChat, false},
    {"dense_controls", DenseControlCodes, false},
    {"dense_escapes", DenseEscapes, false},
    {"openers_one_close", ManyOpenersThenOneClose, false},
    {"openers_no_close", ManyOpenersNoClose, false},
    {"tag_chain", TagChain, false},
    {"closed_tags", ClosedTags, true},
};

using Converter = std::string (*)(std::string);

struct Operation {
    const char* name;
    Converter convert;
};

// The fastest path the processor has, unless --portable; the converters take
// the portable path where SSE2 is not there.
tarnidx::ScanPath g_path = tarnidx::ScanPath::Sse2;

std::string ControlCodesToHtmlOnPath(std::string text) {
    return tarnidx::ControlCodesToHtml(std::move(text), g_path);
}

std::string TagsToControlCodesOnPath(std::string text) {
    return tarnidx::TagsToControlCodes(std::move(text), g_path);
}

const Operation kOperations[] = {
    {"ControlCodesToHtml", ControlCodesToHtmlOnPath},
    {"TagsToControlCodes", TagsToControlCodesOnPath},
};

using Clock = std::chrono::steady_clock;

// Nanoseconds per run of work: the median of several batches, each long
// enough for the clock, so that one slow moment of a shared machine does not
// decide the figure.
template <typename Work> double NanosecondsPerRun(Work work, bool quick) {
    const double batchSeconds = quick ? 0.005 : 0.03;
    std::size_t runs = 1;
    for (;;) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < runs; ++i) {
            work();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds >= batchSeconds) {
            break;
        }
        runs *= seconds > batchSeconds / 16 ? 2 : 8;
    }
    std::vector<double> batches;
    for (int batch = 0; batch < (quick ? 3 : 9); ++batch) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < runs; ++i) {
            work();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        batches.push_back(seconds * 1e9 / static_cast<double>(runs));
    }
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

double Convert(Converter convert, const std::string& text, bool quick) {
    return NanosecondsPerRun(
        [&] {
            const std::string html = convert(text);
            Escape(html.data());
        },
        quick);
}

// The cheapest way to produce the output's bytes: copy them into a buffer
// that is allocated for the copy, not one that earlier copies have touched.
double CopyIntoFreshBuffer(std::size_t size, bool quick) {
    const std::vector<char> from(size, 'x');
    return NanosecondsPerRun(
        [&] {
            char* to = new char[size];
            std::memcpy(to, from.data(), size);
            Escape(to);
            delete[] to;
        },
        quick);
}

std::size_t PeakHeapOfOneCall(Converter convert, const std::string& text, std::size_t& output) {
    const std::size_t before = g_liveBytes;
    g_peakBytes = g_liveBytes;
    const std::string html = convert(text);
    output = html.size();
    return g_peakBytes - before;
}

// The fields that every record of one conversion has.
jsonl::JsonRecord Record(const char* kind, const std::string& build, const char* operation,
                         const char* shape, std::size_t inputBytes, std::size_t outputBytes) {
    jsonl::JsonRecord record(kind);
    record.Text("build", build)
        .Text("operation", operation)
        .Text("shape", shape)
        .Integer("input_bytes", static_cast<long long>(inputBytes))
        .Integer("output_bytes", static_cast<long long>(outputBytes));
    return record;
}

void Print(const jsonl::JsonRecord& record) {
    std::fputs(record.Line().c_str(), stdout);
    std::fflush(stdout);
}

// The shapes' names for the usage, in lines that fit its column.
std::string ShapeNames() {
    std::string names;
    std::size_t lineStart = 0;
    for (const Shape& shape : kShapes) {
        if (!names.empty())
            names += ",";
        if (names.size() - lineStart + std::strlen(shape.name) > 52) {
            names += "\n";
            lineStart = names.size();
        } else if (!names.empty()) {
            names += " ";
        }
        names += shape.name;
    }
    return names;
}

} // namespace

int main(int argc, char** argv) {
    std::string build = "native";
    std::string onlyShape;
    bool portable = false;
    bool quick = false;
    const command_line::Syntax syntax = {
        "tarnidx_format_benchmark",
        {
            {"--build", "NAME", "the build's name in every record (default native)",
             command_line::Text(build)},
            {"--shape", "NAME", "only this shape of text:\n" + ShapeNames(),
             [&onlyShape](const std::string& name) {
                 const bool known =
                     std::any_of(std::begin(kShapes), std::end(kShapes),
                                 [&](const Shape& shape) { return name == shape.name; });
                 onlyShape = name;
                 return known;
             }},
            {"--portable", nullptr, "the scan path of processors without SSE2",
             command_line::Flag(portable)},
            {"--quick", nullptr, "fewer and shorter batches", command_line::Flag(quick)},
        },
        {}};
    if (const std::optional<int> status = command_line::Parse(syntax, argc, argv))
        return *status;
    if (portable)
        g_path = tarnidx::ScanPath::Portable;
    const std::size_t sizes[] = {1u << 10, 1u << 16, 1u << 20};

    for (const Operation& operation : kOperations) {
        for (const Shape& shape : kShapes) {
            if ((shape.tagsOnly && operation.convert == ControlCodesToHtmlOnPath) ||
                (!onlyShape.empty() && onlyShape != shape.name)) {
                continue;
            }
            for (const std::size_t size : sizes) {
                const std::string text = shape.make(size);
                const std::size_t output = operation.convert(text).size();
                const double convertNs = Convert(operation.convert, text, quick);
                const double memcpyNs = CopyIntoFreshBuffer(output, quick);
                Print(Record("timing", build, operation.name, shape.name, size, output)
                          .Number("ns", convertNs)
                          .Number("memcpy_ns", memcpyNs)
                          .Number("mb_per_s", static_cast<double>(size) * 1e3 / convertNs)
                          .Number("memcpy_ratio", convertNs / memcpyNs));
            }
        }
    }

    const std::string dense = DenseControlCodes(1u << 20);
    for (const Operation& operation : kOperations) {
        std::size_t output = 0;
        const std::size_t peak = PeakHeapOfOneCall(operation.convert, dense, output);
        Print(Record("peak_heap", build, operation.name, "dense_controls", dense.size(), output)
                  .Integer("peak_heap_bytes", static_cast<long long>(peak)));
    }
    return 0;
}
