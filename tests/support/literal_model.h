// A deliberately slow, literal rendering of the formatting rules: every pass
// runs over the whole text and inserts, removes and shifts characters in
// place, exactly as the rules are worded. The fast converters are checked
// against it; nothing in the library uses it.
#pragma once

#include <cstdint>
#include <string>

namespace tarnidx::test::literal {

std::string ColourName(std::int32_t colourNumber);
std::string InvertedColour(std::int32_t colourNumber);
std::string ColourCodeFromName(std::string name);

std::string ControlCodesToHtml(std::string text);

// The text with its markup tags turned into control characters, before HTML.
std::string TagsToControlText(std::string text);
// TagsToControlText followed by ControlCodesToHtml.
std::string TagsToControlCodes(std::string text);

} // namespace tarnidx::test::literal
