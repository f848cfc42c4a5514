// Each text shape at 1 KiB, 64 KiB and 1 MiB through both converters, beside
// a memcpy of as many bytes as the converter writes and, where it finishes in
// reasonable time, the literal model. Every row counts input bytes, so that
// bytes_per_second compares directly between the rows of one case.
#include "literal_model.h"
#include "tarnidx/format/control_codes_to_html.h"
#include "tarnidx/format/tags_to_control_codes.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

// The shapes that would make a naive colour tag search quadratic.
std::string ManyOpenersThenOneClose(std::size_t size) {
    std::string text;
    while (text.size() + 6 < size) {
        text += "<color";
    }
    text.resize(size - 1, ' ');
    return text + ">";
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
    std::string text;
    while (text.size() + 13 < size) {
        text += "<color <bold>";
    }
    text.resize(size - 4, ' ');
    return text + "red>";
}

std::string ClosedTags(std::size_t size) {
    return Fill(size, {"<color <bold>red>", "<color red,blue>x", "<color>1", "<bold>y<stop>",
                       "<underline>z", "<color grey>"});
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
    std::size_t literalUpTo; // largest size at which the literal model still runs
};

using Converter = std::string (*)(std::string);

struct Operation {
    const char* name;
    Converter fast;
    Converter literal;
};

void RunConverter(benchmark::State& state, Converter convert, const std::string& text) {
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): a counter
        std::string result = convert(text);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void RunMemcpy(benchmark::State& state, std::size_t outputSize, std::size_t inputSize) {
    std::vector<char> from(outputSize, 'x');
    std::vector<char> to(outputSize);
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): a counter
        std::memcpy(to.data(), from.data(), outputSize);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(inputSize));
}

void RegisterAll() {
    const Shape shapes[] = {
        {"plain", PlainChat, 1u << 20},
        {"dense_controls", DenseControlCodes, 1u << 16},
        {"dense_escapes", DenseEscapes, 1u << 16},
        {"openers_one_close", ManyOpenersThenOneClose, 1u << 16},
        {"openers_no_close", ManyOpenersNoClose, 1u << 16},
        {"tag_chain", TagChain, 1u << 16},
        {"closed_tags", ClosedTags, 1u << 16},
    };
    const Operation operations[] = {
        {"ControlCodesToHtml", tarnidx::ControlCodesToHtml, tarnidx::literal::ControlCodesToHtml},
        {"TagsToControlCodes", tarnidx::TagsToControlCodes, tarnidx::literal::TagsToControlCodes},
    };
    const std::size_t sizes[] = {1u << 10, 1u << 16, 1u << 20};

    for (const Operation& operation : operations) {
        for (const Shape& shape : shapes) {
            for (const std::size_t size : sizes) {
                const std::string text = shape.make(size);
                const std::size_t outputSize = operation.fast(text).size();
                const std::string name =
                    std::string(operation.name) + "/" + shape.name + "/" + std::to_string(size);
                benchmark::RegisterBenchmark(name.c_str(), RunConverter, operation.fast, text);
                benchmark::RegisterBenchmark((name + "/memcpy").c_str(), RunMemcpy, outputSize,
                                             size);
                if (size <= shape.literalUpTo) {
                    benchmark::RegisterBenchmark((name + "/literal").c_str(), RunConverter,
                                                 operation.literal, text);
                }
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
