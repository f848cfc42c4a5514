// The HTML conversion as one left-to-right state machine over the raw text,
// for this folder's code only. It is a template of the scan path's Blocks
// type, so that each path compiles all of it with its own instruction set
// (see special_bytes.h). It converts a text a part at a time, so that each
// part's HTML can be written where it stays in the cache, and the result
// grows only by what the parts really became.
//
// The machine yields what escaping first and then rewriting bold, underline
// and colour in turn would: each of those steps only ever writes at or before
// the byte that triggers it, so the outputs interleave in text order, with
// the closers before a reset always in the order bold, underline, colour.
// Runs are not balanced against each other: overlapping runs give
// overlapping elements, and the output keeps them so.
//
// Digits and commas after 0x03 are read from the raw text: escaping and the
// bold/underline tags never put a digit or comma where there was none, nor
// remove one, so the raw bytes decide a colour sequence as the rewritten text
// would.
//
// Colourful text puts a control code every few bytes at random, which makes
// branches mispredict; so text, escapes, bold and underline go through tables
// without a branch, and only colour, reverse and reset take one.
#pragma once

#include "tarnidx/format/colour_table.h"
#include "tarnidx/format/control_codes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnidx::html_conversion {

// A short piece of output in a fixed width. It is always copied whole, length
// byte and all, and the output advances by its length: writing one costs no
// branch and no call. What lies past the length is overwritten by the next
// write or trimmed at the end, and the output keeps room for it.
template <std::size_t Width> struct Piece {
    char text[Width - 1];
    std::uint8_t length;
};

template <std::size_t Width> constexpr Piece<Width> MakePiece(std::string_view text) {
    Piece<Width> piece{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        piece.text[i] = text[i];
    }
    piece.length = static_cast<std::uint8_t>(text.size());
    return piece;
}

using ShortPiece = Piece<8>;
using LongPiece = Piece<16>;
static_assert(sizeof(ShortPiece) == 8 && sizeof(LongPiece) == 16, "pieces are copied whole");

// What the output needs past its last byte, for the whole copies of pieces.
inline constexpr std::size_t kPadding = sizeof(LongPiece);

constexpr std::size_t Index(char c) {
    return static_cast<unsigned char>(c);
}

// The writer's state of the bold and underline runs, bold + 2 * underline.
inline constexpr std::size_t kRunStates = 4;
inline constexpr unsigned kBoldOpen = 1;
inline constexpr unsigned kUnderlineOpen = 2;

// What each byte writes in each run state, for all bytes but the three that
// change colour: the byte itself, its escape, or a bold or underline tag.
struct TextPieces {
    ShortPiece piece[kRunStates][256];
};

constexpr TextPieces MakeTextPieces() {
    TextPieces pieces{};
    for (std::size_t runs = 0; runs < kRunStates; ++runs) {
        ShortPiece* piece = pieces.piece[runs];
        for (std::size_t byte = 0; byte < 256; ++byte) {
            piece[byte].text[0] = static_cast<char>(byte);
            piece[byte].length = 1;
        }
        piece[Index('&')] = MakePiece<8>("&amp;");
        piece[Index('<')] = MakePiece<8>("&lt;");
        piece[Index('>')] = MakePiece<8>("&gt;");
        piece[Index('"')] = MakePiece<8>("&quot;");
        piece[Index(control_codes::kBold)] = MakePiece<8>(runs & kBoldOpen ? "</b>" : "<b>");
        piece[Index(control_codes::kUnderline)] =
            MakePiece<8>(runs & kUnderlineOpen ? "</u>" : "<u>");
    }
    return pieces;
}

inline constexpr TextPieces kTextPieces = MakeTextPieces();

// Per byte: the run state bits that it toggles, or that it changes colour.
inline constexpr std::uint8_t kChangesColour = 4;

struct ByteEffects {
    std::uint8_t effect[256];
};

constexpr ByteEffects MakeByteEffects() {
    ByteEffects effects{};
    effects.effect[Index(control_codes::kBold)] = kBoldOpen;
    effects.effect[Index(control_codes::kUnderline)] = kUnderlineOpen;
    effects.effect[Index(control_codes::kColour)] = kChangesColour;
    effects.effect[Index(control_codes::kReverse)] = kChangesColour;
    effects.effect[Index(control_codes::kReset)] = kChangesColour;
    return effects;
}

inline constexpr ByteEffects kByteEffects = MakeByteEffects();

// The closers of every combination of open runs, indexed by the run state
// + 4 * span: always in this order, whatever order the runs opened in.
inline constexpr LongPiece kClosers[8] = {
    MakePiece<16>(""),
    MakePiece<16>("</b>"),
    MakePiece<16>("</u>"),
    MakePiece<16>("</b></u>"),
    MakePiece<16>("</font>"),
    MakePiece<16>("</b></font>"),
    MakePiece<16>("</u></font>"),
    MakePiece<16>("</b></u></font>"),
};
inline constexpr ShortPiece kSpanClose[2] = {MakePiece<8>(""), MakePiece<8>("</font>")};

// Colour names and inverted colours, as pieces for the span writer.
struct ColourPieces {
    ShortPiece name[16];
    ShortPiece inverted[16];
};

constexpr ColourPieces MakeColourPieces() {
    ColourPieces pieces{};
    for (std::size_t row = 0; row < 16; ++row) {
        pieces.name[row] = MakePiece<8>(colour_table::kRows[row].name);
        pieces.inverted[row] = MakePiece<8>(colour_table::kRows[row].inverted);
    }
    return pieces;
}

inline constexpr ColourPieces kColourPieces = MakeColourPieces();

// The most HTML that one byte of text can become: a colour or reverse byte
// may close a span and open the widest one,
// <font style="color:#RRGGBB;background:#RRGGBB;">.
inline constexpr std::size_t kWidestSpanOpen = 19 + 7 + 12 + 7 + 3;
inline constexpr std::size_t kMostHtmlPerByte = kSpanClose[1].length + kWidestSpanOpen;
static_assert(kClosers[7].length <= kMostHtmlPerByte, "a reset closes less than a span opens");
// What the end of the text may add: the closers of everything still open.
inline constexpr std::size_t kMostHtmlAtEnd = kClosers[7].length;

// Where the conversion of one text stands between two parts of it. Plain
// data only: it passes between the scan paths' copies of the machine.
struct ConversionState {
    std::size_t pos; // the next byte to read
    unsigned runs;   // bold + 2 * underline
    // The colour state, reset at every 0x0F.
    bool colourActive;
    bool backgroundGiven;
    bool reverseActive;
    std::int32_t foreground;
    std::int32_t background;
};

inline constexpr ConversionState kConversionStart = {0, 0, false, false, false, 1, 0};

template <typename Blocks> struct Conversion {
    static constexpr std::size_t kBlock = Blocks::kBlock;

    // The text as the converter reads it. Its pointer and size are copied
    // out of the string, because the writer's stores through char* could
    // otherwise alias the string and force both to be reloaded after every
    // byte written.
    struct Text {
        const char* data;
        std::size_t size;

        // Whole blocks of plain text go by without a look at each byte.
        bool HasPlainBlockAt(std::size_t pos) const {
            return size - pos >= kBlock && !Blocks::MayHoldSpecial(data + pos);
        }
        std::size_t BlockEnd(std::size_t pos) const {
            return size - pos >= kBlock ? pos + kBlock : size;
        }
        // Past the end reads as a byte that is no digit and no comma.
        char At(std::size_t pos) const { return pos < size ? data[pos] : '\0'; }
    };

    class Writer {
      public:
        explicit Writer(char* out) : out_(out) {}
        char* End() const { return out_; }

        void Write(const char* bytes, std::size_t count) {
            std::memcpy(out_, bytes, count);
            out_ += count;
        }
        template <std::size_t N> void Write(const char (&literal)[N]) { Write(literal, N - 1); }
        template <std::size_t Width> void Write(const Piece<Width>& piece) {
            std::memcpy(out_, &piece, Width);
            out_ += piece.length;
        }

      private:
        char* out_;
    };

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    static std::size_t RowIndex(std::int32_t colourNumber) {
        return static_cast<std::uint32_t>(colourNumber) % 16u;
    }

    static bool SpanOpen(const ConversionState& state) {
        return state.colourActive || state.reverseActive;
    }

    // Back to no colour, keeping reverse video, as a 0x03 without digits does.
    static void ClearColour(ConversionState& state) {
        state.colourActive = false;
        state.backgroundGiven = false;
        state.foreground = 1;
        state.background = 0;
    }

    static void OpenSpan(const ConversionState& state, Writer& out) {
        out.Write("<font style=\"color:");
        if (state.reverseActive) {
            // Reverse video always names a background, so it shows even when
            // no colour sequence gave one.
            out.Write(kColourPieces.inverted[RowIndex(state.foreground)]);
            out.Write(";background:");
            out.Write(kColourPieces.inverted[RowIndex(state.background)]);
        } else {
            out.Write(kColourPieces.name[RowIndex(state.foreground)]);
            if (state.backgroundGiven) {
                out.Write(";background:");
                out.Write(kColourPieces.name[RowIndex(state.background)]);
            }
        }
        out.Write(";\">");
    }

    // Reads the digits of a colour sequence starting at pos, which is just
    // past the 0x03, and returns the position after what it consumed.
    static std::size_t ReadColourSequence(Text text, std::size_t pos, ConversionState& state) {
        if (!IsDigit(text.At(pos))) {
            ClearColour(state);
            return pos;
        }
        state.colourActive = true;
        state.foreground = text.data[pos++] - '0';
        if (IsDigit(text.At(pos))) {
            state.foreground = state.foreground * 10 + (text.data[pos++] - '0');
        }
        // A comma counts only with a digit after it; otherwise it is text and
        // the previous background stays in force.
        if (text.At(pos) == ',' && IsDigit(text.At(pos + 1))) {
            state.backgroundGiven = true;
            state.background = text.data[pos + 1] - '0';
            pos += 2;
            if (IsDigit(text.At(pos))) {
                state.background = state.background * 10 + (text.data[pos++] - '0');
            }
        }
        return pos;
    }

    // Converts the text from state.pos to until, and past it by the digits of
    // a colour sequence that runs over; at the end of the text, also closes
    // what is open. out needs room for kMostHtmlPerByte a byte, kMostHtmlAtEnd
    // and kPadding. Returns where the writing ended.
    static char* WritePart(const char* data, std::size_t size, std::size_t until,
                           ConversionState& state, char* begin) {
        const Text text{data, size};
        Writer out(begin);
        // Kept in locals, where the compiler can hold them in registers.
        std::size_t pos = state.pos;
        unsigned runs = state.runs;

        while (pos < until) {
            if (text.HasPlainBlockAt(pos)) {
                out.Write(text.data + pos, kBlock);
                pos += kBlock;
                continue;
            }
            // Text, escapes, bold and underline, up to the block's end or the
            // next byte that changes colour.
            const std::size_t end = text.BlockEnd(pos);
            for (; pos < end; ++pos) {
                const std::size_t c = Index(text.data[pos]);
                const std::uint8_t effect = kByteEffects.effect[c];
                if (effect == kChangesColour) {
                    break;
                }
                out.Write(kTextPieces.piece[runs][c]);
                runs ^= effect;
            }
            if (pos == end) {
                continue;
            }
            switch (text.data[pos++]) {
            case control_codes::kReset:
                out.Write(kClosers[runs + 4 * SpanOpen(state)]);
                runs = 0;
                ClearColour(state);
                state.reverseActive = false;
                continue;
            case control_codes::kReverse:
                out.Write(kSpanClose[SpanOpen(state)]);
                state.reverseActive = !state.reverseActive;
                break;
            default: // control_codes::kColour
                out.Write(kSpanClose[SpanOpen(state)]);
                // The sequence's digits may run past the block's end; the
                // next round then starts after them.
                pos = ReadColourSequence(text, pos, state);
                break;
            }
            if (SpanOpen(state)) {
                OpenSpan(state, out);
            }
        }
        if (pos >= size) {
            out.Write(kClosers[runs + 4 * SpanOpen(state)]);
        }
        state.pos = pos;
        state.runs = runs;
        return out.End();
    }
};

} // namespace tarnidx::html_conversion
