/*
 * Turns the two message forms, markup tags and control bytes, into HTML by editing one string in
 * place. Tagged text is first rewritten as control bytes, which then go through the same
 * conversion as text that arrived with them. That conversion escapes HTML characters, runs one
 * pass each for bold and underline, and finishes with a pass for colour, reverse and reset. The
 * order matters: the bold and underline passes leave reset bytes in place for the passes after
 * them, and the last pass removes them. One colour table serves both directions.
 */
#include "tests/support/literal_model.h"

#include <cstddef>

namespace tarnidx::test::literal {
namespace {

const std::string::size_type kNpos = std::string::npos;

struct Row {
    const char* name;
    const char* inverted;
};

// The index is the colour number, so the order is part of the rules: "red" is 4 and "blue" is 12.
// The second column is the colour's RGB complement.
const Row kRows[16] = {
    {"white", "#000000"},  {"black", "#FFFFFF"},   {"navy", "#FFFF7F"},   {"green", "#FF7FFF"},
    {"red", "#00FFFF"},    {"maroon", "#7FFFFF"},  {"purple", "#7FFF7F"}, {"orange", "#007FFF"},
    {"yellow", "#0000FF"}, {"lime", "#FF00FF"},    {"teal", "#FF7F7F"},   {"aqua", "#FF0000"},
    {"blue", "#FFFF00"},   {"fuchsia", "#00FF00"}, {"gray", "#7F7F7F"},   {"silver", "#3F3F3F"},
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so the ampersand in a new entity is not
    // replaced again. An empty search string would never stop matching.
    std::string::size_type pos = text.find(from);
    while (pos != kNpos) {
        text.replace(pos, from.size(), to);
        pos = text.find(from, pos + to.size());
    }
}

// Bold and underline: a run opens at its byte and closes at the next byte of its
// kind or the next reset, whichever comes first, or at the end of the text.
void RunPass(std::string& text, char code, const std::string& open, const std::string& close) {
    std::string::size_type pos = text.find(code);
    while (pos != kNpos) {
        text.replace(pos, 1, open);
        const std::string::size_type closer =
            text.find_first_of(std::string{code, '\x0F'}, pos + open.size());
        if (closer == kNpos) {
            text += close;
            return;
        }
        std::string::size_type after;
        // A reset ends this run but must survive for the later passes, so the closing tag goes in
        // front of it and the search resumes past both. A second byte of the run's own kind is
        // used up instead.
        if (text[closer] == '\x0F') {
            text.insert(closer, close);
            after = closer + close.size() + 1;
        } else {
            text.replace(closer, 1, close);
            after = closer + close.size();
        }
        pos = text.find(code, after);
    }
}

} // namespace

std::string ColourName(std::int32_t colourNumber) {
    // Numbers wrap at 16, so 99 gives row 3, "green". A negative number would index before the
    // table.
    return kRows[colourNumber % 16].name;
}

std::string InvertedColour(std::int32_t colourNumber) {
    return kRows[colourNumber % 16].inverted;
}

std::string ColourCodeFromName(std::string name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] >= 'A' && name[i] <= 'Z') {
            name[i] = static_cast<char>(name[i] + ('a' - 'A'));
        }
    }
    for (int row = 0; row < 16; ++row) {
        if (name == kRows[row].name) {
            // Two digits, even below 10: "navy" gives "02", so a digit that follows in the message
            // is not read as part of the number.
            return std::string(1, static_cast<char>('0' + row / 10)) +
                   static_cast<char>('0' + row % 10);
        }
    }
    return "";
}

std::string ControlCodesToHtml(std::string text) {
    // The ampersand goes first, or those of the other entities would be escaped again. All
    // escaping precedes the passes, which insert real tags.
    ReplaceAll(text, "&", "&amp;");
    ReplaceAll(text, "<", "&lt;");
    ReplaceAll(text, ">", "&gt;");
    ReplaceAll(text, "\"", "&quot;");
    RunPass(text, '\x02', "<b>", "</b>");
    RunPass(text, '\x1F', "<u>", "</u>");

    bool colourActive = false;
    bool backgroundGiven = false;
    bool reverseActive = false;
    std::int32_t foreground = 1;
    std::int32_t background = 0;
    const std::string codes = "\x03\x16\x0F";
    std::string::size_type pos = text.find_first_of(codes);
    while (pos != kNpos) {
        // At most one font span is open at a time: each code closes it here, then opens a new one
        // if a colour or reverse still applies.
        if (colourActive || reverseActive) {
            text.insert(pos, "</font>");
            pos += 7;
        }
        const char code = text[pos];
        text.erase(pos, 1);
        bool opens = false;
        if (code == '\x0F') {
            colourActive = backgroundGiven = reverseActive = false;
            foreground = 1;
            background = 0;
        } else if (code == '\x16') {
            // Reverse toggles without touching the colours, so switching it off inside a coloured
            // run reopens a plain coloured span.
            reverseActive = !reverseActive;
            opens = colourActive || reverseActive;
        } else if (pos >= text.size() || !IsDigit(text[pos])) {
            // A colour byte with no digit after it drops the colours but leaves reverse on, now
            // over the defaults, 1 on 0.
            colourActive = backgroundGiven = false;
            foreground = 1;
            background = 0;
            opens = reverseActive;
        } else {
            colourActive = true;
            // At most two digits count: "123" selects colour 12 and leaves "3" as text.
            const std::size_t digits = pos + 1 < text.size() && IsDigit(text[pos + 1]) ? 2 : 1;
            foreground = std::stoi(text.substr(pos, digits));
            text.erase(pos, digits);
            // The comma is consumed only when a digit follows, so "4,x" keeps ",x" as text.
            // Without a new background, an earlier one stays in force.
            if (pos + 1 < text.size() && text[pos] == ',' && IsDigit(text[pos + 1])) {
                const std::size_t bgDigits =
                    pos + 2 < text.size() && IsDigit(text[pos + 2]) ? 2 : 1;
                backgroundGiven = true;
                background = std::stoi(text.substr(pos + 1, bgDigits));
                text.erase(pos, 1 + bgDigits);
            }
            opens = true;
        }
        if (opens) {
            std::string span = "<font style=\"color:";
            if (reverseActive) {
                // Reverse complements each colour rather than swapping them, and writes a
                // background even if none was given.
                span += InvertedColour(foreground) + ";background:" + InvertedColour(background);
            } else {
                span += ColourName(foreground);
                if (backgroundGiven) {
                    span += ";background:" + ColourName(background);
                }
            }
            span += ";\">";
            text.insert(pos, span);
            // The span holds no control character, so searching from its
            // start finds the same as searching from its end.
        }
        pos = text.find_first_of(codes, pos);
    }
    if (colourActive || reverseActive) {
        text += "</font>";
    }
    return text;
}

std::string TagsToControlText(std::string text) {
    const struct {
        const char* tag;
        char code;
    } fixedTags[] = {
        {"<bold>", '\x02'}, {"<underline>", '\x1F'}, {"<reverse>", '\x16'}, {"<stop>", '\x0F'}};
    for (const auto& fixed : fixedTags) {
        const std::string tag = fixed.tag;
        std::string::size_type pos = text.find(tag);
        while (pos != kNpos) {
            text.replace(pos, tag.size(), 1, fixed.code);
            pos = text.find(tag, pos);
        }
    }

    std::string::size_type pos = 0;
    for (;;) {
        const std::string::size_type tag = text.find("<color", pos);
        if (tag == kNpos) {
            break;
        }
        const std::string::size_type close = text.find('>', tag + 6);
        if (close == kNpos) {
            // With no closing bracket after this tag, no later tag can have one either, so the
            // rest stays as it is.
            break;
        }
        if (close == tag + 6) {
            text.replace(tag, 7, "\x03");
            pos = tag;
            continue;
        }
        if (text[tag + 6] != ' ') {
            // A longer word such as "colors" is left alone; moving past it keeps the loop from
            // finding it again.
            pos = tag + 6;
            continue;
        }
        const std::string::size_type comma = text.find(',', tag + 6);
        std::string foreground;
        std::string background;
        bool hasBackground = false;
        // A comma beyond the closing bracket belongs to the message, not to the tag.
        if (comma != kNpos && comma < close) {
            foreground = text.substr(tag + 7, comma - (tag + 7));
            background = text.substr(comma + 1, close - (comma + 1));
            hasBackground = true;
        } else {
            foreground = text.substr(tag + 7, close - (tag + 7));
        }
        const std::string foregroundCode = ColourCodeFromName(foreground);
        const std::string backgroundCode = hasBackground ? ColourCodeFromName(background) : "";
        std::string replacement = "\x03";
        // "red,blue" becomes the colour byte and "04,12". An unknown background is dropped, and an
        // unknown foreground drops both, leaving the bare colour byte. Names are not trimmed, so a
        // space after the comma makes the background unknown.
        if (hasBackground && !foregroundCode.empty() && !backgroundCode.empty()) {
            replacement.append(foregroundCode).append(",").append(backgroundCode);
        } else {
            replacement += foregroundCode;
        }
        text.replace(tag, close - tag + 1, replacement);
        pos = tag;
    }
    return text;
}

std::string TagsToControlCodes(std::string text) {
    // The result is HTML. Tags must be converted first, because escaping would hide their angle
    // brackets.
    return ControlCodesToHtml(TagsToControlText(std::move(text)));
}

} // namespace tarnidx::test::literal
