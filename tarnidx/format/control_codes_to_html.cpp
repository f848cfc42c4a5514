#include "tarnidx/format/control_codes_to_html.h"

#include "tarnidx/format/html_conversion.h"
#include "tarnidx/format/scan_functions.h"
#include "tarnidx/format/scan_path.h"

#include <cstddef>
#include <memory>
#include <new>

namespace tarnidx {
namespace {

using html_conversion::kMostHtmlAtEnd;
using html_conversion::kMostHtmlPerByte;
using html_conversion::kPadding;

// Up to this length a text's worst case is small (56 KiB at the most): it is
// written into a buffer of that size and copied out at its real length, in
// one run of the state machine. Chat messages are this short.
constexpr std::size_t kShortText = 1024;

} // namespace

std::string ControlCodesToHtml(std::string text, ScanPath path) {
    const scan_functions::Functions& scan = scan_functions::Of(path);
    // Most chat lines hold nothing to convert, and then are their own HTML.
    if (!scan.holdsSpecial(text.data(), text.size())) {
        return text;
    }
    if (text.size() <= kShortText) {
        const std::unique_ptr<char[]> html(
            new char[text.size() * kMostHtmlPerByte + kMostHtmlAtEnd + kPadding]);
        const char* const end = scan.writeHtml(text.data(), text.size(), html.get());
        return std::string(static_cast<const char*>(html.get()), end);
    }
    // Measured exactly first, by the machine that then writes it: a text is
    // refused only when its real HTML cannot be held, never for what a worst
    // case might have needed, and the result is all the memory it takes.
    const std::uint64_t length = scan.measureHtml(text.data(), text.size());
    std::string html;
    if (length > html.max_size() - kPadding) {
        throw std::bad_alloc();
    }
    const std::size_t size = static_cast<std::size_t>(length);
    html.resize(size + kPadding);
    scan.writeHtml(text.data(), text.size(), html.data());
    html.resize(size);
    return html;
}

std::string ControlCodesToHtml(std::string text) {
    return ControlCodesToHtml(std::move(text), FastestScanPath());
}

} // namespace tarnidx
