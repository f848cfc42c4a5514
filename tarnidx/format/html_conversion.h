// The HTML conversion as one left-to-right state machine over the raw text,
// for this folder's code only. It is a template of the scan path's Blocks
// type, so that each path compiles all of it with its own instruction set
// (see special_bytes.h), and of where it writes: a count of the bytes, or the
// bytes themselves. The count sizes the output exactly, by the very code that
// then writes it.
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

// Made only in constant expressions, so a text longer than the width fails
// the build: its copy runs past the array.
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

// What the output needs past its last byte, for the whole copies of pieces
// and of a span's parts (see Writer).
inline constexpr std::size_t kPadding = 64;

constexpr std::size_t Index(char c) {
    return static_cast<unsigned char>(c);
}

// The writer's state of the bold and underline runs, bold + 2 * underline.
inline constexpr std::size_t kRunStates = 4;
inline constexpr unsigned kBoldOpen = 1;
inline constexpr unsigned kUnderlineOpen = 2;

// What each byte of text becomes in the HTML document, before any
// formatting: the byte itself, or its entity. The library's one list of the
// characters it escapes: the message's text and the names in front of it
// (AppendHtmlEscaped) both go through it.
struct EscapePieces {
    ShortPiece piece[256];
};

constexpr EscapePieces MakeEscapePieces() {
    EscapePieces pieces{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        pieces.piece[byte].text[0] = static_cast<char>(byte);
        pieces.piece[byte].length = 1;
    }
    pieces.piece[Index('&')] = MakePiece<8>("&amp;");
    pieces.piece[Index('<')] = MakePiece<8>("&lt;");
    pieces.piece[Index('>')] = MakePiece<8>("&gt;");
    pieces.piece[Index('"')] = MakePiece<8>("&quot;");
    return pieces;
}

inline constexpr EscapePieces kEscapePieces = MakeEscapePieces();

constexpr std::size_t EscapedLength(char c) {
    return kEscapePieces.piece[Index(c)].length;
}

constexpr bool IsEscaped(char c) {
    return EscapedLength(c) != 1;
}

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
            piece[byte] = kEscapePieces.piece[byte];
        }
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

// A colour span's opening tag: the start, the colour, the background's part
// and the background where the span has one, and the end.
inline constexpr std::string_view kSpanTagStart = "<font style=\"color:";
inline constexpr std::string_view kSpanTagBackground = ";background:";
inline constexpr std::string_view kSpanTagEnd = ";\">";
static_assert(kSpanTagStart.size() + sizeof(ShortPiece) + kSpanTagBackground.size() +
                          sizeof(ShortPiece) + kSpanTagEnd.size() <=
                      kPadding &&
                  sizeof(LongPiece) <= kPadding,
              "a span's parts and the longest piece, written whole, stay within the padding");

template <std::size_t Width, std::size_t Count>
constexpr std::size_t LongestOf(const Piece<Width> (&pieces)[Count]) {
    std::size_t longest = 0;
    for (const Piece<Width>& piece : pieces) {
        longest = piece.length > longest ? piece.length : longest;
    }
    return longest;
}

constexpr std::size_t Larger(std::size_t a, std::size_t b) {
    return a > b ? a : b;
}

// The most HTML that one byte of text can become, and what the end of the
// text may add, computed from the pieces that make them, so that a longer
// piece enlarges them. A byte writes a text piece; or, for a reset, the
// closers of everything open; or, for a colour or reverse byte, the closer
// of a span and the widest span. The end writes the closers of everything
// still open.
inline constexpr std::size_t kLongestColour =
    Larger(LongestOf(kColourPieces.name), LongestOf(kColourPieces.inverted));
inline constexpr std::size_t kLongestSpan = kSpanTagStart.size() + kLongestColour +
                                            kSpanTagBackground.size() + kLongestColour +
                                            kSpanTagEnd.size();
inline constexpr std::size_t kLongestTextPiece =
    Larger(Larger(LongestOf(kTextPieces.piece[0]), LongestOf(kTextPieces.piece[1])),
           Larger(LongestOf(kTextPieces.piece[2]), LongestOf(kTextPieces.piece[3])));
inline constexpr std::size_t kMostHtmlAtEnd = LongestOf(kClosers);
inline constexpr std::size_t kMostHtmlPerByte =
    Larger(Larger(kLongestTextPiece, LongestOf(kClosers)),
           Larger(kClosers[0].length, kClosers[4].length) + kLongestSpan);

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

    // A colour span's opening tag.
    struct Span {
        const ShortPiece* colour;
        bool withBackground;
        const ShortPiece* background;
    };

    // Counts what the writer would write. 64 bits, because in a 32-bit
    // process the HTML of a large text full of codes can pass 4 GiB.
    struct Counter {
        static constexpr bool kCounts = true;
        std::uint64_t bytes = 0;

        void Write(const char*, std::size_t count) { bytes += count; }
        template <std::size_t Width> void Write(const Piece<Width>& piece) {
            bytes += piece.length;
        }
        void Write(const Span& span) {
            const std::size_t background =
                span.withBackground ? kSpanTagBackground.size() + span.background->length : 0;
            bytes += kSpanTagStart.size() + span.colour->length + background + kSpanTagEnd.size();
        }
    };

    class Writer {
      public:
        static constexpr bool kCounts = false;
        explicit Writer(char* out) : out_(out) {}
        char* End() const { return out_; }

        void Write(const char* bytes, std::size_t count) {
            std::memcpy(out_, bytes, count);
            out_ += count;
        }
        template <std::size_t Width> void Write(const Piece<Width>& piece) {
            Blocks::template CopyWhole<Width>(out_, &piece);
            out_ += piece.length;
        }
        // The background part is written always, and the output advances past
        // it only where it belongs: in colourful text a branch on it would
        // mispredict half the time.
        void Write(const Span& span) {
            char* end = out_;
            std::memcpy(end, kSpanTagStart.data(), kSpanTagStart.size());
            end += kSpanTagStart.size();
            Blocks::template CopyWhole<8>(end, span.colour);
            end += span.colour->length;
            std::memcpy(end, kSpanTagBackground.data(), kSpanTagBackground.size());
            end += span.withBackground ? kSpanTagBackground.size() : 0;
            Blocks::template CopyWhole<8>(end, span.background);
            end += span.withBackground ? span.background->length : 0;
            std::memcpy(end, kSpanTagEnd.data(), kSpanTagEnd.size());
            end += kSpanTagEnd.size();
            out_ = end;
        }

      private:
        char* out_;
    };

    static bool IsDigit(unsigned digitValue) { return digitValue < 10; }

    static std::size_t RowIndex(std::int32_t colourNumber) {
        return static_cast<std::uint32_t>(colourNumber) % 16u;
    }

    // The colour state, which starts afresh with every text and every 0x0F.
    struct ColourState {
        bool colourActive = false;
        bool backgroundGiven = false;
        bool reverseActive = false;
        std::int32_t foreground = 1;
        std::int32_t background = 0;

        bool SpanOpen() const { return colourActive || reverseActive; }
    };

    // What follows a 0x03: one or two digits of foreground, then only after
    // them a comma and one or two digits of background. Read without a
    // branch, for the same reason as the span is written so.
    struct ColourSequence {
        bool hasForeground;
        bool hasBackground;
        std::int32_t foreground;
        std::int32_t background;
        std::size_t length;
    };

    static ColourSequence ReadColourSequence(Text text, std::size_t pos) {
        const unsigned f0 = static_cast<unsigned char>(text.At(pos)) - unsigned('0');
        const unsigned f1 = static_cast<unsigned char>(text.At(pos + 1)) - unsigned('0');
        const bool hasForeground = IsDigit(f0);
        const bool twoForeground = hasForeground && IsDigit(f1);
        const std::size_t afterForeground = pos + 1 + twoForeground;
        const unsigned b0 =
            static_cast<unsigned char>(text.At(afterForeground + 1)) - unsigned('0');
        const unsigned b1 =
            static_cast<unsigned char>(text.At(afterForeground + 2)) - unsigned('0');
        // A comma counts only with a digit after it; otherwise it is text and
        // the previous background stays in force.
        const bool hasBackground = hasForeground && text.At(afterForeground) == ',' && IsDigit(b0);
        const bool twoBackground = hasBackground && IsDigit(b1);
        ColourSequence sequence;
        sequence.hasForeground = hasForeground;
        sequence.hasBackground = hasBackground;
        sequence.foreground = static_cast<std::int32_t>(twoForeground ? f0 * 10 + f1 : f0);
        sequence.background = static_cast<std::int32_t>(twoBackground ? b0 * 10 + b1 : b0);
        sequence.length =
            (hasForeground ? 1 + twoForeground : 0) + (hasBackground ? 2 + twoBackground : 0);
        return sequence;
    }

    template <typename Sink> static void Convert(const Text text, Sink& out) {
        unsigned runs = 0; // bold + 2 * underline
        ColourState colour;

        std::size_t pos = 0;
        while (pos < text.size) {
            if (text.HasPlainBlockAt(pos)) {
                out.Write(text.data + pos, kBlock);
                pos += kBlock;
                continue;
            }
            // A block of text and escapes alone changes no state, and where
            // the path can count its escapes at once, so does the counter.
            if constexpr (Sink::kCounts) {
                std::size_t escapes = 0;
                if (text.size - pos >= kBlock &&
                    Blocks::EscapeBytesIfNoControlByte(text.data + pos, escapes)) {
                    out.bytes += kBlock + escapes;
                    pos += kBlock;
                    continue;
                }
            }
            // Text, escapes, bold and underline, up to the block's end or the
            // next byte that changes colour.
            const char* byte = text.data + pos;
            const char* const end = text.data + text.BlockEnd(pos);
            for (; byte != end; ++byte) {
                const std::size_t c = Index(*byte);
                const std::uint8_t effect = kByteEffects.effect[c];
                if (effect == kChangesColour) {
                    break;
                }
                out.Write(kTextPieces.piece[runs][c]);
                runs ^= effect;
            }
            pos = static_cast<std::size_t>(byte - text.data);
            if (byte == end) {
                continue;
            }
            ++pos;
            // The closers of an open colour span are the last four.
            const std::size_t spanCloser = colour.SpanOpen() ? 4 : 0;
            switch (*byte) {
            case control_codes::kReset:
                out.Write(kClosers[runs + spanCloser]);
                runs = 0;
                colour = ColourState();
                continue;
            case control_codes::kReverse:
                out.Write(kClosers[spanCloser]);
                colour.reverseActive = !colour.reverseActive;
                break;
            default: {
                out.Write(kClosers[spanCloser]);
                const ColourSequence sequence = ReadColourSequence(text, pos);
                pos += sequence.length;
                if (!sequence.hasForeground) {
                    // Back to no colour, keeping reverse video.
                    colour = ColourState{false, false, colour.reverseActive, 1, 0};
                } else {
                    colour.colourActive = true;
                    colour.foreground = sequence.foreground;
                    // Without one, the previous background stays in force.
                    if (sequence.hasBackground) {
                        colour.backgroundGiven = true;
                        colour.background = sequence.background;
                    }
                }
                break;
            }
            }
            if (colour.SpanOpen()) {
                // Reverse video always names a background, so it shows even
                // when no colour sequence gave one.
                const bool inverted = colour.reverseActive;
                Span span;
                span.colour = inverted ? &kColourPieces.inverted[RowIndex(colour.foreground)]
                                       : &kColourPieces.name[RowIndex(colour.foreground)];
                span.withBackground = inverted || colour.backgroundGiven;
                span.background = inverted ? &kColourPieces.inverted[RowIndex(colour.background)]
                                           : &kColourPieces.name[RowIndex(colour.background)];
                out.Write(span);
            }
        }
        out.Write(kClosers[runs + 4 * colour.SpanOpen()]);
    }

    // The exact length of the text's HTML.
    static std::uint64_t MeasureHtml(const char* data, std::size_t size) {
        Counter counter;
        Convert(Text{data, size}, counter);
        return counter.bytes;
    }

    // Writes the HTML into out, which has room for its measured length and
    // kPadding more, and returns where it ended. (The analysis does not see
    // the writer write through out.)
    // NOLINTNEXTLINE(readability-non-const-parameter)
    static char* WriteHtml(const char* data, std::size_t size, char* out) {
        Writer writer(out);
        Convert(Text{data, size}, writer);
        return writer.End();
    }
};

} // namespace tarnidx::html_conversion
