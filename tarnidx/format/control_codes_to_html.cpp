#include "tarnidx/format/control_codes_to_html.h"

#include "tarnidx/format/html_conversion.h"
#include "tarnidx/format/scan_functions.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tarnidx {
namespace {

using html_conversion::kMostHtmlAtEnd;
using html_conversion::kMostHtmlPerByte;
using html_conversion::kPadding;

// Up to this length a text's worst case is small: it is written into a
// buffer of that size and appended at its real length, in one run of the
// state machine. Chat messages are this short.
constexpr std::size_t kShortText = 1024;
static_assert(kShortText * kMostHtmlPerByte + kMostHtmlAtEnd + kPadding <= std::size_t{56} * 1024,
              "a short text's worst case, the buffer it is written into, at most 56 KiB");

// Appends the HTML of a text that holds something to convert.
void AppendHtmlOfSpecialText(const scan_functions::Functions& scan, std::string_view text,
                             std::string& html) {
    if (text.size() <= kShortText) {
        const std::unique_ptr<char[]> buffer(
            new char[text.size() * kMostHtmlPerByte + kMostHtmlAtEnd + kPadding]);
        const char* const end = scan.writeHtml(text.data(), text.size(), buffer.get());
        html.append(static_cast<const char*>(buffer.get()), end);
        return;
    }
    // Measured exactly first, by the machine that then writes it: a text is
    // refused only when its real HTML cannot be held, never for what a worst
    // case might have needed, and the result is all the memory it takes.
    const std::uint64_t length = scan.measureHtml(text.data(), text.size());
    const std::size_t before = html.size();
    if (length > html.max_size() - kPadding - before) {
        throw std::bad_alloc();
    }
    const std::size_t size = before + static_cast<std::size_t>(length);
    html.resize(size + kPadding);
    scan.writeHtml(text.data(), text.size(), html.data() + before);
    html.resize(size);
}

} // namespace

void AppendControlCodesToHtml(std::string_view text, std::string& html, ScanPath path) {
    const scan_functions::Functions& scan = scan_functions::Of(path);
    // Most chat lines hold nothing to convert, and then are their own HTML.
    if (!scan.holdsSpecial(text.data(), text.size())) {
        html.append(text);
        return;
    }
    AppendHtmlOfSpecialText(scan, text, html);
}

std::string ControlCodesToHtml(std::string text, ScanPath path) {
    const scan_functions::Functions& scan = scan_functions::Of(path);
    if (!scan.holdsSpecial(text.data(), text.size())) {
        return text;
    }
    std::string html;
    AppendHtmlOfSpecialText(scan, text, html);
    return html;
}

std::string ControlCodesToHtml(std::string text) {
    return ControlCodesToHtml(std::move(text), FastestScanPath());
}

void AppendHtmlEscaped(std::string_view text, std::string& html) {
    const auto& pieces = html_conversion::kEscapePieces.piece;
    std::size_t length = 0;
    for (const char c : text) {
        length += pieces[html_conversion::Index(c)].length;
    }
    html.reserve(html.size() + length);
    for (const char c : text) {
        const html_conversion::ShortPiece& piece = pieces[html_conversion::Index(c)];
        html.append(piece.text, piece.length);
    }
}

} // namespace tarnidx
