// A second, deliberately slow implementation of the formatting: the colour
// names, the markup tags to control codes and the control codes to HTML,
// each a sequence of passes over the whole text (the entities, then bold,
// then underline, then the colours) that insert, remove and shift characters
// in place. Built another way than the single-pass converters of
// tarnidx/format, it is what the format tests, the differential test and the
// fuzzer hold them to: the same output for every input. Nothing in the
// library uses it.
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
