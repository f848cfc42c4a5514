// IRC formatting control characters to an HTML fragment.
//
// Failures in this folder: every text converts, so nothing returns an error;
// running out of memory throws std::bad_alloc, and the caller's text is left
// as it was.
#pragma once

#include "tarnidx/format/scan_path.h"

#include <string>
#include <string_view>

namespace tarnidx {

// Escapes & < > ", writes bold and underline runs as <b> and <u>, and colour
// and reverse runs as <font style="..."> spans. Accepts every text.
std::string ControlCodesToHtml(std::string text);

// The same on the scan path named; one that is not available is not taken,
// and the portable path is.
std::string ControlCodesToHtml(std::string text, ScanPath path);

// Appends the HTML of the text to html: read where it lies, written once.
void AppendControlCodesToHtml(std::string_view text, std::string& html,
                              ScanPath path = FastestScanPath());

// Appends the text with & < > " as their entities and every other byte as it
// is, control characters included: for names that go into the same document
// as the HTML, by the very table that escapes the message's text.
void AppendHtmlEscaped(std::string_view text, std::string& html);

} // namespace tarnidx
