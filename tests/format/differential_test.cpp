// The fast converters against the literal model, over many generated texts
// made of the bytes and tag fragments where the two could part ways.
#include "tarnidx/format/colour_palette.h"
#include "tarnidx/format/control_codes_to_html.h"
#include "tarnidx/format/scan_path.h"
#include "tarnidx/format/tags_to_control_codes.h"
#include "tarnidx/host/indexed_event.h"
#include "tests/support/literal_event.h"
#include "tests/support/literal_model.h"
#include "tests/support/prng.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef TARNIDX_DIFFERENTIAL_INPUTS
#define TARNIDX_DIFFERENTIAL_INPUTS 200000
#endif

namespace tarnidx {
namespace {

namespace literal = test::literal;

using tarnidx::test::Prng;

const char* const kPieces[] = {
    // the five control bytes, twice for weight, and some that pass through
    "\x02", "\x03", "\x0F", "\x16", "\x1F", "\x02", "\x03", "\x0F", "\x16", "\x1F", "\x03", "\x03",
    "\x07", "\x1D", "\x01",
    // what HTML escaping and colour sequences look at
    "&", "<", ">", "\"", ",", ",", " ", "a", "x", "Z", "'", ";",
    // tags and their parts
    "<bold>", "<underline>", "<reverse>", "<stop>", "<color", "<color", "<color>", "<color ",
    "<color ", ">", ">",
    // near misses
    "<Bold>", "<BOLD>", "< bold>", "<bold >", "<bold", "<colo", "<color=", "<colorful>", "<Color ",
    "<COLOR>", "<stop", "<underline", "<reverse", "bold>", "color", "olor",
    // colour names, known and not
    "red", "Red", "RED", "blue", "BLUE", "Fuchsia", "gray", "grey", "white", "silver", "whit",
    "orange", "lime", "Navy"};
constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

const char* const kNames[] = {"red",  "Red",  "RED",    "blue",   "BLUE", "Fuchsia",
                              "gray", "grey", "white",  "silver", "whit", "orange",
                              "",     " red", "<bold>", "12"};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

void AppendRandomPiece(Prng& prng, std::string& text);

// A colour tag, whole or nearly: these rarely come together from single pieces.
void AppendColourTag(Prng& prng, std::string& text) {
    const char* const separators[] = {" ", " ", " ", "", "  ", "="};
    text += "<color";
    text += separators[prng.Below(6)];
    text += kNames[prng.Below(kNameCount)];
    if (prng.Below(2) == 0) {
        text += ',';
        text += kNames[prng.Below(kNameCount)];
    }
    if (prng.Below(4) == 0) {
        AppendRandomPiece(prng, text);
    }
    if (prng.Below(5) != 0) {
        text += '>';
    }
}

void AppendRandomPiece(Prng& prng, std::string& text) {
    const std::size_t pick = prng.Below(kPieceCount + 16);
    if (pick < kPieceCount) {
        text += kPieces[pick];
    } else if (pick < kPieceCount + 10) {
        text += static_cast<char>('0' + prng.Below(10));
    } else if (pick < kPieceCount + 14) {
        AppendColourTag(prng, text);
    } else if (pick == kPieceCount + 14) {
        text += static_cast<char>(0x80 + prng.Below(0x80));
    } else {
        text += static_cast<char>(prng.Below(256)); // any byte at all, NUL too
    }
}

std::string RandomText(Prng& prng) {
    // Mostly short texts, where the interactions are dense; some longer ones.
    const std::size_t pieces = prng.Below(8) == 0 ? prng.Below(80) : prng.Below(16);
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i) {
        AppendRandomPiece(prng, text);
    }
    return text;
}

constexpr int kMaxReported = 5;

// Each scan path is its own copy of the converter, so each is compared.
class DifferentialOnEachPath : public ::testing::TestWithParam<ScanPath> {
  protected:
    void SetUp() override {
        if (!ScanPathAvailable(GetParam())) {
            GTEST_SKIP() << "this processor cannot take the path";
        }
    }
};

TEST_P(DifferentialOnEachPath, ConvertersAgreeWithTheLiteralModel) {
    Prng prng(20240611);
    int mismatches = 0;
    for (int i = 0; i < TARNIDX_DIFFERENTIAL_INPUTS && mismatches < kMaxReported; ++i) {
        const std::string text = RandomText(prng);
        const std::string html = ControlCodesToHtml(text, GetParam());
        const std::string fromTags = TagsToControlCodes(text, GetParam());
        const std::string expectedHtml = literal::ControlCodesToHtml(text);
        const std::string expectedFromTags = literal::TagsToControlCodes(text);
        if (html != expectedHtml || fromTags != expectedFromTags) {
            ++mismatches;
            ADD_FAILURE() << "input #" << i << ": " << testing::PrintToString(text)
                          << "\n  ControlCodesToHtml: " << testing::PrintToString(html)
                          << "\n  literal:            " << testing::PrintToString(expectedHtml)
                          << "\n  TagsToControlCodes: " << testing::PrintToString(fromTags)
                          << "\n  literal:            " << testing::PrintToString(expectedFromTags);
        }
        const char* const controlBytes = "\x02\x03\x0F\x16\x1F";
        EXPECT_EQ(html.find_first_of(controlBytes), std::string::npos) << i;
        EXPECT_EQ(fromTags.find_first_of(controlBytes), std::string::npos) << i;
    }
}

// Plain stretches are skipped a block at a time; a special byte must be seen
// at every offset within and across blocks, among every other byte value.
TEST_P(DifferentialOnEachPath, SpecialBytesAreFoundAtEveryOffset) {
    std::string filler;
    for (int byte = 1; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        if (std::string("&<>\"\x02\x03\x0F\x16\x1F").find(c) == std::string::npos) {
            filler += c;
        }
    }
    const char specials[] = {'&', '<', '>', '"', '\x02', '\x03', '\x0F', '\x16', '\x1F'};
    for (const char special : specials) {
        for (std::size_t offset = 0; offset < 200; ++offset) {
            std::string text = filler.substr(offset % 7, 200);
            text[offset] = special;
            ASSERT_EQ(ControlCodesToHtml(text, GetParam()), literal::ControlCodesToHtml(text))
                << int(special) << " at " << offset;
            ASSERT_EQ(TagsToControlCodes(text, GetParam()), literal::TagsToControlCodes(text))
                << int(special) << " at " << offset;
        }
    }
}

// A nick or channel of any bytes, NUL included, often with what HTML
// escapes and what the converters act on.
std::string RandomName(Prng& prng) {
    const char kNear[] = "&<>\"\x02\x03\x0F\x16\x1F#;, ";
    std::string name;
    for (std::size_t length = prng.Below(12); length > 0; --length) {
        name += prng.OneIn(2) ? kNear[prng.Below(sizeof kNear - 1)]
                              : static_cast<char>(prng.Below(256));
    }
    return name;
}

// The whole event of a call, names included, for every kind of message: the
// choice of converter and of key and user name, and the names' escapes.
TEST_P(DifferentialOnEachPath, EventsAgreeWithTheLiteralModel) {
    Prng prng(15);
    int mismatches = 0;
    for (int i = 0; i < TARNIDX_DIFFERENTIAL_INPUTS / 10 && mismatches < kMaxReported; ++i) {
        const MessageKind kind = kEveryMessageKind[prng.Below(4)];
        const std::string sender = RandomName(prng);
        const std::string target = RandomName(prng);
        const std::string text = RandomText(prng);
        const EventText event = MakeEventText(kind, sender, target, text, GetParam());
        const literal::Event expected = literal::EventOf(kind, sender, target, text);
        if (event.content != expected.content ||
            event.conversationKey != expected.conversationKey ||
            event.BuddyName() != expected.buddyName || event.Title() != expected.title ||
            event.userName != expected.userName) {
            ++mismatches;
            ADD_FAILURE() << "input #" << i << ": kind " << static_cast<int>(kind) << ", "
                          << testing::PrintToString(sender) << ", "
                          << testing::PrintToString(target) << ", " << testing::PrintToString(text)
                          << "\n  content: " << testing::PrintToString(event.content)
                          << "\n  literal: " << testing::PrintToString(expected.content);
        }
    }
}

TEST(Differential, PaletteAgreesWithTheLiteralModel) {
    Prng prng(7);
    for (std::int32_t n = 0; n < 1000; ++n) {
        const std::int32_t number =
            n < 100 ? n : static_cast<std::int32_t>(prng.Next() & 0x7FFFFFFF);
        ASSERT_EQ(ColourName(number), literal::ColourName(number)) << number;
        ASSERT_EQ(InvertedColour(number), literal::InvertedColour(number)) << number;
    }
    for (int i = 0; i < 20000; ++i) {
        std::string name;
        const std::size_t pieces = 1 + prng.Below(3);
        for (std::size_t p = 0; p < pieces; ++p) {
            AppendRandomPiece(prng, name);
        }
        ASSERT_EQ(ColourCodeFromName(name), literal::ColourCodeFromName(name))
            << testing::PrintToString(name);
    }
}

// A text longer than kShortText is measured first and then written, by two
// runs of the converter that must agree: the state carried from one block
// of the scan to the next, and a colour sequence whose digits lie past a
// block's end. Dense texts of some kilobytes cross many blocks.
TEST_P(DifferentialOnEachPath, MeasuredLongTextsAgreeAcrossScanBlocks) {
    Prng prng(1729);
    for (int i = 0; i < 60; ++i) {
        const std::size_t size = 1000 + prng.Below(24000);
        std::string text;
        while (text.size() < size) {
            AppendRandomPiece(prng, text);
        }
        ASSERT_EQ(ControlCodesToHtml(text, GetParam()), literal::ControlCodesToHtml(text))
            << "text #" << i << " of " << text.size() << " bytes";
        ASSERT_EQ(TagsToControlCodes(text, GetParam()), literal::TagsToControlCodes(text))
            << "text #" << i << " of " << text.size() << " bytes";
        // Written behind the names, in the string that holds them already.
        const MessageKind kind = kEveryMessageKind[i % 4];
        ASSERT_EQ(MakeEventText(kind, "s&", "<t>", text, GetParam()).content,
                  literal::EventOf(kind, "s&", "<t>", text).content)
            << "text #" << i << " of " << text.size() << " bytes";
    }
}

// A colour sequence and a reverse byte at every offset up to well past
// kShortText (1024), at the end of the text and before more: texts written
// at once and texts measured first, with the codes at every place in a scan
// block. The digits of a sequence that lies across a block's end still
// belong to it, and the text's end still closes.
TEST_P(DifferentialOnEachPath, CodesAtEveryOffsetOnBothSidesOfTheShortTextBound) {
    const std::string filler = "a<b " + std::string(2200, 'x');
    for (const char* codes : {"\x03"
                              "12,05",
                              "\x03"
                              "7",
                              "\x16",
                              "\x02\x03"
                              "4,"}) {
        for (std::size_t offset = 0; offset < 2200; ++offset) {
            for (const char* after : {"", "z\x0F"}) {
                const std::string text = filler.substr(0, offset) + codes + after;
                ASSERT_EQ(ControlCodesToHtml(text, GetParam()), literal::ControlCodesToHtml(text))
                    << testing::PrintToString(codes) << " at " << offset;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DifferentialOnEachPath,
                         ::testing::Values(ScanPath::Portable, ScanPath::Sse2),
                         [](const auto& info) {
                             return info.param == ScanPath::Sse2 ? "Sse2" : "Portable";
                         });

} // namespace
} // namespace tarnidx
