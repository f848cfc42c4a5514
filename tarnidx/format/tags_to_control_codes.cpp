#include "tarnidx/format/tags_to_control_codes.h"

#include "tarnidx/format/colour_palette.h"
#include "tarnidx/format/control_codes.h"
#include "tarnidx/format/control_codes_to_html.h"
#include "tarnidx/format/scan_functions.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>

// One left-to-right pass, in place on the caller's copy: every tag becomes
// fewer bytes than it had, so the write position never overtakes the read
// position and nothing needs allocating.
//
// Colour tags are defined on the text with the fixed tags already replaced:
// "<color <bold>red>" has the name 0x02 "red", and the ">" of a fixed tag
// never closes a colour tag. The pass sees the fixed tags as they come
// instead, which gives the same result, because no tag text can overlap
// another (each holds one "<", at its start):
// - a colour tag ends at the first ">" after "<color" that does not end a
//   fixed tag;
// - a name that holds a fixed tag holds its "<" here, where the rewritten text
//   has a control character; neither is in any colour name, so the lookup
//   finds the same; and fixed tags hold no comma.

namespace tarnidx {
namespace {

struct FixedTag {
    std::string_view text;
    char code;
};

constexpr FixedTag kFixedTags[] = {
    {"<bold>", control_codes::kBold},
    {"<underline>", control_codes::kUnderline},
    {"<reverse>", control_codes::kReverse},
    {"<stop>", control_codes::kReset},
};

constexpr std::string_view kColourOpener = "<color";

class InPlaceRewrite {
  public:
    explicit InPlaceRewrite(std::string& text) : data_(text.data()), size_(text.size()) {}

    std::size_t Size() const { return size_; }
    std::size_t Read() const { return read_; }
    std::size_t Written() const { return write_; }
    char At(std::size_t pos) const { return data_[pos]; }

    // Position of the first c in [from, end), or end. Only bytes at or after
    // the read position still hold the text as it came.
    std::size_t Find(char c, std::size_t from, std::size_t end) const {
        const void* hit = std::memchr(data_ + from, c, end - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data_) : end;
    }
    bool HoldsAt(std::size_t pos, std::string_view text) const {
        return size_ - pos >= text.size() &&
               std::memcmp(data_ + pos, text.data(), text.size()) == 0;
    }
    std::string Substring(std::size_t from, std::size_t end) const {
        return std::string(data_ + from, end - from);
    }

    // Keeps the text up to end, moving it down over what tags gave up.
    void KeepUntil(std::size_t end) {
        if (write_ != read_) {
            std::memmove(data_ + write_, data_ + read_, end - read_);
        }
        write_ += end - read_;
        read_ = end;
    }
    // Replaces the text from the read position up to end.
    void ReplaceUntil(std::size_t end, std::string_view replacement) {
        std::memcpy(data_ + write_, replacement.data(), replacement.size());
        write_ += replacement.size();
        read_ = end;
    }

  private:
    char* data_;
    std::size_t size_;
    std::size_t read_ = 0;
    std::size_t write_ = 0;
};

const FixedTag* FixedTagAt(const InPlaceRewrite& text, std::size_t pos) {
    for (const FixedTag& tag : kFixedTags) {
        if (text.HoldsAt(pos, tag.text)) {
            return &tag;
        }
    }
    return nullptr;
}

// Whether the ">" at pos ends a fixed tag that starts at or after from.
bool EndsFixedTag(const InPlaceRewrite& text, std::size_t pos, std::size_t from) {
    return std::any_of(std::begin(kFixedTags), std::end(kFixedTags), [&](const FixedTag& tag) {
        return pos + 1 >= from + tag.text.size() &&
               text.HoldsAt(pos + 1 - tag.text.size(), tag.text);
    });
}

// The first ">" at or after from that does not end a fixed tag, or the size.
// A fixed tag that ends there cannot start before from, where "<color" is.
std::size_t FindColourTagEnd(const InPlaceRewrite& text, std::size_t from) {
    std::size_t close = text.Find('>', from, text.Size());
    while (close < text.Size() && EndsFixedTag(text, close, from)) {
        close = text.Find('>', close + 1, text.Size());
    }
    return close;
}

// The 0x03 and colour codes for the names between the space after "<color"
// and the tag's ">"; only a comma there starts a background name, which then
// runs to the ">". Names are taken as typed, spaces and all.
std::string ColourSequence(const InPlaceRewrite& text, std::size_t nameStart, std::size_t close) {
    const std::size_t comma = text.Find(',', nameStart, close);
    const std::string foregroundCode = ColourCodeFromName(text.Substring(nameStart, comma));
    std::string sequence(1, control_codes::kColour);
    sequence += foregroundCode;
    if (comma < close) {
        const std::string backgroundCode = ColourCodeFromName(text.Substring(comma + 1, close));
        // An unknown colour loses the background, never the sequence.
        if (!foregroundCode.empty() && !backgroundCode.empty()) {
            sequence += ',';
            sequence += backgroundCode;
        }
    }
    return sequence;
}

void RewriteTags(std::string& buffer) {
    InPlaceRewrite text(buffer);
    // The first ">" that closes a colour tag at or after the last opener
    // looked at. Openers only move on, so one search serves thousands of them
    // in a row, and unclosed openers stay linear.
    std::size_t close = 0;

    for (;;) {
        const std::size_t tag = text.Find('<', text.Read(), text.Size());
        text.KeepUntil(tag);
        if (tag == text.Size()) {
            break;
        }
        if (const FixedTag* fixed = FixedTagAt(text, tag)) {
            text.ReplaceUntil(tag + fixed->text.size(), std::string_view(&fixed->code, 1));
            continue;
        }
        if (!text.HoldsAt(tag, kColourOpener)) {
            text.KeepUntil(tag + 1);
            continue;
        }
        const std::size_t afterOpener = tag + kColourOpener.size();
        if (close < afterOpener) {
            close = FindColourTagEnd(text, afterOpener);
        }
        // Two of these keep the text as typed, each for its own reason.
        if (close == text.Size()) { // NOLINT(bugprone-branch-clone)
            // No ">" is left: this "<color" and every later one stay as typed,
            // while fixed tags after them are still replaced.
            text.KeepUntil(afterOpener);
        } else if (close == afterOpener) {
            text.ReplaceUntil(close + 1, std::string_view(&control_codes::kColour, 1));
        } else if (text.At(afterOpener) != ' ') {
            // "<colorful>", "<color=red>": text, and a "<color" may follow.
            text.KeepUntil(afterOpener);
        } else {
            text.ReplaceUntil(close + 1, ColourSequence(text, afterOpener + 1, close));
        }
    }
    buffer.resize(text.Written());
}

} // namespace

std::string TagsToControlCodes(std::string text, ScanPath path) {
    // Text without a tag, a control code or an escape is its own HTML.
    if (!scan_functions::Of(path).holdsSpecial(text.data(), text.size())) {
        return text;
    }
    RewriteTags(text);
    return ControlCodesToHtml(std::move(text), path);
}

std::string TagsToControlCodes(std::string text) {
    return TagsToControlCodes(std::move(text), FastestScanPath());
}

void AppendTagsToControlCodes(std::string_view text, std::string& html, ScanPath path) {
    if (!scan_functions::Of(path).holdsSpecial(text.data(), text.size())) {
        html.append(text);
        return;
    }
    // The rewrite shortens the text in place, which the host's text is not
    // ours to do; its result is the scan's own output.
    std::string controlText(text);
    RewriteTags(controlText);
    AppendControlCodesToHtml(controlText, html, path);
}

} // namespace tarnidx
