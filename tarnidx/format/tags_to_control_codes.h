// The markup tags of the user's own messages to control characters, then HTML.
#pragma once

#include "tarnidx/format/scan_path.h"

#include <string>
#include <string_view>

namespace tarnidx {

// Rewrites <bold>, <underline>, <reverse>, <stop> and <color ...> tags into
// control characters and returns ControlCodesToHtml of the result.
std::string TagsToControlCodes(std::string text);

// The same on the scan path named; one that is not available is not taken,
// and the portable path is.
std::string TagsToControlCodes(std::string text, ScanPath path);

// Appends the HTML of the text to html. Text that holds a tag is rewritten
// in a scratch string of its own first; text without one is read where it
// lies.
void AppendTagsToControlCodes(std::string_view text, std::string& html,
                              ScanPath path = FastestScanPath());

} // namespace tarnidx
