// The markup tags of the user's own messages to control characters, then HTML.
#pragma once

#include <string>

namespace tarnidx {

// Rewrites <bold>, <underline>, <reverse>, <stop> and <color ...> tags into
// control characters and returns ControlCodesToHtml of the result.
std::string TagsToControlCodes(std::string text);

} // namespace tarnidx
