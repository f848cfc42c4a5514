#include "tarnidx/format/control_codes_to_html.h"

#include "tarnidx/format/html_conversion.h"
#include "tarnidx/format/scan_functions.h"
#include "tarnidx/format/scan_path.h"

#include <cstddef>
#include <new>

namespace tarnidx {

std::string ControlCodesToHtml(std::string text, ScanPath path) {
    const scan_functions::Functions& scan = scan_functions::Of(path);
    // Most chat lines hold nothing to convert, and then are their own HTML.
    if (!scan.holdsSpecial(text.data(), text.size())) {
        return text;
    }
    // Measured exactly first, by the machine that then writes it: a text is
    // refused only when its real HTML cannot be held, never for what a worst
    // case might have needed, and the result is all the memory it takes.
    const std::uint64_t length = scan.measureHtml(text.data(), text.size());
    std::string html;
    if (length > html.max_size() - html_conversion::kPadding) {
        throw std::bad_alloc();
    }
    const std::size_t size = static_cast<std::size_t>(length);
    html.resize(size + html_conversion::kPadding);
    scan.writeHtml(text.data(), text.size(), &html[0]);
    html.resize(size);
    return html;
}

std::string ControlCodesToHtml(std::string text) {
    return ControlCodesToHtml(std::move(text), FastestScanPath());
}

} // namespace tarnidx
