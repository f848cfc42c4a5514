// IRC formatting control characters to an HTML fragment.
#pragma once

#include <string>

namespace tarnidx {

// Escapes & < > ", writes bold and underline runs as <b> and <u>, and colour
// and reverse runs as <font style="..."> spans. Accepts every text.
std::string ControlCodesToHtml(std::string text);

} // namespace tarnidx
