// libFuzzer target: the fast formatting code against the literal model. Any
// difference aborts, so that libFuzzer keeps the input as a crash artifact.
#include "tarnidx/format/colour_palette.h"
#include "tarnidx/format/control_codes_to_html.h"
#include "tarnidx/format/scan_path.h"
#include "tarnidx/format/tags_to_control_codes.h"
#include "tarnidx/host/indexed_event.h"
#include "tests/support/literal_event.h"
#include "tests/support/literal_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void PrintEscaped(const char* label, const std::string& text) {
    std::fprintf(stderr, "%s: \"", label);
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
            std::fputc(byte, stderr);
        } else {
            std::fprintf(stderr, "\\x%02X", byte);
        }
    }
    std::fprintf(stderr, "\"\n");
}

void ExpectSame(const char* operation, const std::string& input, const std::string& fast,
                const std::string& literal) {
    if (fast == literal) {
        return;
    }
    std::fprintf(stderr, "%s differs from the literal model\n", operation);
    PrintEscaped("input  ", input);
    PrintEscaped("fast   ", fast);
    PrintEscaped("literal", literal);
    std::abort();
}

// A user name, or its absence, as a text that tells the two apart.
std::string Shown(const std::optional<std::string>& userName) {
    return userName ? "user name " + *userName : "no user name";
}

// The input read as a whole call: its first byte picks the kind, the next
// two the lengths of the sender and the target, which come next, and the
// rest is the text. Names of any bytes, and texts of either notation.
void ExpectSameEvent(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return;
    }
    const auto kind = static_cast<tarnidx::MessageKind>(data[0] % 4);
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::string_view sender = rest.substr(0, data[1] % 32);
    const std::string_view target = rest.substr(sender.size(), data[2] % 32);
    const std::string_view text = rest.substr(sender.size() + target.size());
    const tarnidx::test::literal::Event expected =
        tarnidx::test::literal::EventOf(kind, sender, target, text);
    const std::string input(rest);
    for (const tarnidx::ScanPath path : {tarnidx::ScanPath::Portable, tarnidx::ScanPath::Sse2}) {
        const tarnidx::EventText event = tarnidx::MakeEventText(kind, sender, target, text, path);
        ExpectSame("MakeEventText content", input, event.content, expected.content);
        ExpectSame("MakeEventText key", input, event.conversationKey, expected.conversationKey);
        ExpectSame("MakeEventText buddy name", input, event.BuddyName(), expected.buddyName);
        ExpectSame("MakeEventText title", input, event.Title(), expected.title);
        ExpectSame("MakeEventText user name", input, Shown(event.userName),
                   Shown(expected.userName));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Each scan path is its own copy of the converters.
    const std::string html = tarnidx::test::literal::ControlCodesToHtml(text);
    const std::string fromTags = tarnidx::test::literal::TagsToControlCodes(text);
    for (const tarnidx::ScanPath path : {tarnidx::ScanPath::Portable, tarnidx::ScanPath::Sse2}) {
        ExpectSame("ControlCodesToHtml", text, tarnidx::ControlCodesToHtml(text, path), html);
        ExpectSame("TagsToControlCodes", text, tarnidx::TagsToControlCodes(text, path), fromTags);
    }
    ExpectSameEvent(data, size);
    ExpectSame("ColourCodeFromName", text, tarnidx::ColourCodeFromName(text),
               tarnidx::test::literal::ColourCodeFromName(text));

    // The first four bytes double as a colour number, kept non-negative as the
    // callers keep it.
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < size && i < 4; ++i) {
        bits |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    }
    const std::int32_t number = static_cast<std::int32_t>(bits & 0x7FFFFFFFu);
    const std::string numberText = std::to_string(number);
    ExpectSame("ColourName", numberText, tarnidx::ColourName(number),
               tarnidx::test::literal::ColourName(number));
    ExpectSame("InvertedColour", numberText, tarnidx::InvertedColour(number),
               tarnidx::test::literal::InvertedColour(number));
    return 0;
}
