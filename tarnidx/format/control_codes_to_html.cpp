#include "tarnidx/format/control_codes_to_html.h"

#include "tarnidx/format/html_conversion.h"
#include "tarnidx/format/scan_functions.h"
#include "tarnidx/format/scan_path.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

// The HTML is written a part of the text at a time into blocks of a fixed
// size, each part no longer than its worst case leaves room for, and copied
// into a result of its exact length at the end. So a text is refused only
// when its real HTML cannot be held, never for what a worst case might have
// needed; the memory is the HTML twice at the most, and the blocks, small
// enough for the heap to reuse them from call to call, are written while they
// are in the cache, not fresh pages a byte at a time.

namespace tarnidx {
namespace {

using html_conversion::kMostHtmlAtEnd;
using html_conversion::kMostHtmlPerByte;
using html_conversion::kPadding;

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kLongestPart = 1024;
// A block with room for fewer bytes of text than this is full.
constexpr std::size_t kShortestPart = 64;
static_assert(kLongestPart * kMostHtmlPerByte + kMostHtmlAtEnd + kPadding <= kBlockSize,
              "a block holds a part of the longest length");

struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity;
    std::size_t size;

    // The bytes of text whose HTML fits in what is left.
    std::size_t PartFitting() const {
        const std::size_t room = capacity - size;
        return room < kMostHtmlAtEnd + kPadding
                   ? 0
                   : (room - kMostHtmlAtEnd - kPadding) / kMostHtmlPerByte;
    }
};

Block NewBlock(std::size_t textLeft) {
    // A short text needs no more than its worst case.
    const std::size_t capacity = textLeft < kLongestPart
                                     ? textLeft * kMostHtmlPerByte + kMostHtmlAtEnd + kPadding
                                     : kBlockSize;
    return {std::unique_ptr<char[]>(new char[capacity]), capacity, 0};
}

} // namespace

std::string ControlCodesToHtml(std::string text, ScanPath path) {
    const scan_functions::Functions& scan = scan_functions::Of(path);
    // Most chat lines hold nothing to convert, and then are their own HTML.
    if (!scan.holdsSpecial(text.data(), text.size())) {
        return text;
    }
    std::vector<Block> blocks;
    std::size_t htmlSize = 0;
    html_conversion::ConversionState state = html_conversion::kConversionStart;
    while (state.pos < text.size()) {
        const std::size_t textLeft = text.size() - state.pos;
        if (blocks.empty() || (blocks.back().PartFitting() < kShortestPart &&
                               blocks.back().PartFitting() < textLeft)) {
            blocks.push_back(NewBlock(textLeft));
        }
        Block& block = blocks.back();
        const std::size_t fitting = block.PartFitting();
        const std::size_t part = fitting < kLongestPart ? fitting : kLongestPart;
        const std::size_t until = textLeft > part ? state.pos + part : text.size();
        char* const begin = block.bytes.get() + block.size;
        const char* const end = scan.writeHtmlPart(text.data(), text.size(), until, state, begin);
        block.size += static_cast<std::size_t>(end - begin);
        htmlSize += static_cast<std::size_t>(end - begin);
    }
    std::string html;
    // Past max_size the HTML cannot be held: that is running out of memory,
    // which the string would report as a length error instead.
    if (htmlSize > html.max_size()) {
        throw std::bad_alloc();
    }
    html.reserve(htmlSize);
    for (const Block& block : blocks) {
        html.append(block.bytes.get(), block.size);
    }
    return html;
}

std::string ControlCodesToHtml(std::string text) {
    return ControlCodesToHtml(std::move(text), FastestScanPath());
}

} // namespace tarnidx
