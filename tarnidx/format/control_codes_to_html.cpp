#include "tarnidx/format/control_codes_to_html.h"

#include "tarnidx/format/colour_table.h"
#include "tarnidx/format/special_bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

// One left-to-right state machine over the raw text. It yields what escaping
// first and then rewriting bold, underline and colour in turn would: each of
// those steps only ever writes at or before the byte that triggers it, so the
// outputs interleave in text order, with the closers before a reset always in
// the order bold, underline, colour. Runs are not balanced against each other:
// overlapping runs give overlapping elements, and the output keeps them so.
//
// Digits and commas after 0x03 are read from the raw text: escaping and the
// bold/underline tags never put a digit or comma where there was none, nor
// remove one, so the raw bytes decide a colour sequence as the rewritten text
// would.
//
// Colourful text puts a control code every few bytes at random, which makes
// branches mispredict; so text, escapes, bold and underline go through tables
// without a branch, and only colour, reverse and reset take one.

namespace tarnidx {
namespace {

constexpr char kBold = '\x02';
constexpr char kColour = '\x03';
constexpr char kReset = '\x0F';
constexpr char kReverse = '\x16';
constexpr char kUnderline = '\x1F';

constexpr std::size_t Index(char c) {
    return static_cast<unsigned char>(c);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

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
constexpr std::size_t kPadding = sizeof(LongPiece);

// The writer's state of the bold and underline runs, bold + 2 * underline.
constexpr std::size_t kRunStates = 4;
constexpr unsigned kBoldOpen = 1;
constexpr unsigned kUnderlineOpen = 2;

// What each byte writes in each run state, for all bytes but the three that
// change colour: the byte itself, its escape, or a bold or underline tag.
constexpr std::array<std::array<ShortPiece, 256>, kRunStates> MakeTextPieces() {
    std::array<std::array<ShortPiece, 256>, kRunStates> pieces{};
    for (std::size_t runs = 0; runs < kRunStates; ++runs) {
        auto& piece = pieces[runs];
        for (std::size_t byte = 0; byte < 256; ++byte) {
            piece[byte].text[0] = static_cast<char>(byte);
            piece[byte].length = 1;
        }
        piece['&'] = MakePiece<8>("&amp;");
        piece['<'] = MakePiece<8>("&lt;");
        piece['>'] = MakePiece<8>("&gt;");
        piece['"'] = MakePiece<8>("&quot;");
        piece[Index(kBold)] = MakePiece<8>(runs & kBoldOpen ? "</b>" : "<b>");
        piece[Index(kUnderline)] = MakePiece<8>(runs & kUnderlineOpen ? "</u>" : "<u>");
    }
    return pieces;
}

constexpr auto kTextPieces = MakeTextPieces();

// Per byte: the run state bits that it toggles, or that it changes colour.
constexpr std::uint8_t kChangesColour = 4;

constexpr std::array<std::uint8_t, 256> MakeByteEffects() {
    std::array<std::uint8_t, 256> effects{};
    effects[Index(kBold)] = kBoldOpen;
    effects[Index(kUnderline)] = kUnderlineOpen;
    effects[Index(kColour)] = kChangesColour;
    effects[Index(kReverse)] = kChangesColour;
    effects[Index(kReset)] = kChangesColour;
    return effects;
}

constexpr auto kByteEffects = MakeByteEffects();

// The closers of every combination of open runs, indexed by the run state
// + 4 * span: always in this order, whatever order the runs opened in.
constexpr LongPiece kClosers[8] = {
    MakePiece<16>(""),
    MakePiece<16>("</b>"),
    MakePiece<16>("</u>"),
    MakePiece<16>("</b></u>"),
    MakePiece<16>("</font>"),
    MakePiece<16>("</b></font>"),
    MakePiece<16>("</u></font>"),
    MakePiece<16>("</b></u></font>"),
};
constexpr ShortPiece kSpanClose[2] = {MakePiece<8>(""), MakePiece<8>("</font>")};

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

constexpr ColourPieces kColourPieces = MakeColourPieces();

std::size_t RowIndex(std::int32_t colourNumber) {
    return static_cast<std::uint32_t>(colourNumber) % 16u;
}

// The most that each byte can become, for sizing the output before writing
// it. A colour or reverse byte may close a span and open the widest one,
// <font style="color:#RRGGBB;background:#RRGGBB;">.
constexpr std::size_t kWidestSpanOpen = 19 + 7 + 12 + 7 + 3;

constexpr std::array<std::uint8_t, 256> MakeMostHtml() {
    std::array<std::uint8_t, 256> most{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        most[byte] = kTextPieces[kRunStates - 1][byte].length;
    }
    most[Index(kReset)] = kClosers[7].length;
    most[Index(kColour)] = static_cast<std::uint8_t>(kSpanClose[1].length + kWidestSpanOpen);
    most[Index(kReverse)] = most[Index(kColour)];
    return most;
}

constexpr auto kMostHtml = MakeMostHtml();

using special_bytes::kBlock;

// The text as the converter reads it. Its pointer and size are copied out
// of the string, because the writer's stores through char* could otherwise
// alias the string and force both to be reloaded after every byte written.
struct Text {
    const char* data;
    std::size_t size;

    // Whole blocks of plain text go by without a look at each byte.
    bool HasPlainBlockAt(std::size_t pos) const {
        return size - pos >= kBlock && !special_bytes::MayHoldSpecial(data + pos);
    }
    std::size_t BlockEnd(std::size_t pos) const {
        return size - pos >= kBlock ? pos + kBlock : size;
    }
    // Past the end reads as a byte that is no digit and no comma.
    char At(std::size_t pos) const { return pos < size ? data[pos] : '\0'; }
};

constexpr std::size_t MostHtmlOfAnyByte() {
    std::size_t most = 0;
    for (const std::uint8_t length : kMostHtml) {
        most = length > most ? length : most;
    }
    return most;
}

// A block's worth of the longest output, for the overflow check below.
constexpr std::size_t kMostHtmlPerBlock = kBlock * MostHtmlOfAnyByte();

std::size_t MostHtmlLength(Text text) {
    std::size_t length = kClosers[7].length + kPadding; // closers at the end, and padding
    std::size_t pos = 0;
    while (pos < text.size) {
        // In a 32-bit process the bound of a large text full of colour codes
        // can pass 4 GiB. It must not wrap to a small number, which would make
        // the buffer too small: no string can hold that much, so the text is
        // refused as any allocation that large would be.
        if (length > SIZE_MAX - kMostHtmlPerBlock) {
            throw std::bad_alloc();
        }
        if (text.HasPlainBlockAt(pos)) {
            length += kBlock;
            pos += kBlock;
            continue;
        }
        for (const std::size_t end = text.BlockEnd(pos); pos < end; ++pos) {
            length += kMostHtml[Index(text.data[pos])];
        }
    }
    return length;
}

class HtmlWriter {
  public:
    explicit HtmlWriter(char* out) : out_(out) {}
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

struct ColourState {
    bool colourActive = false;
    bool backgroundGiven = false;
    bool reverseActive = false;
    std::int32_t foreground = 1;
    std::int32_t background = 0;

    bool SpanOpen() const { return colourActive || reverseActive; }

    // Back to no colour, keeping reverse video, as a 0x03 without digits does.
    void ClearColour() {
        colourActive = false;
        backgroundGiven = false;
        foreground = 1;
        background = 0;
    }
};

void OpenSpan(const ColourState& state, HtmlWriter& out) {
    out.Write("<font style=\"color:");
    if (state.reverseActive) {
        // Reverse video always names a background, so it shows even when no
        // colour sequence gave one.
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

// Reads the digits of a colour sequence starting at pos, which is just past
// the 0x03, and returns the position after what it consumed.
std::size_t ReadColourSequence(Text text, std::size_t pos, ColourState& state) {
    if (!IsDigit(text.At(pos))) {
        state.ClearColour();
        return pos;
    }
    state.colourActive = true;
    state.foreground = text.data[pos++] - '0';
    if (IsDigit(text.At(pos))) {
        state.foreground = state.foreground * 10 + (text.data[pos++] - '0');
    }
    // A comma counts only with a digit after it; otherwise it is text and the
    // previous background stays in force.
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

// Writes the HTML of text from begin on and returns where it ended.
char* WriteHtml(Text text, char* begin) {
    HtmlWriter out(begin);
    unsigned runs = 0; // bold + 2 * underline
    ColourState colour;

    std::size_t pos = 0;
    while (pos < text.size) {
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
            const std::uint8_t effect = kByteEffects[c];
            if (effect == kChangesColour) {
                break;
            }
            out.Write(kTextPieces[runs][c]);
            runs ^= effect;
        }
        if (pos == end) {
            continue;
        }
        switch (text.data[pos++]) {
        case kReset:
            out.Write(kClosers[runs + 4 * colour.SpanOpen()]);
            runs = 0;
            colour = ColourState();
            continue;
        case kReverse:
            out.Write(kSpanClose[colour.SpanOpen()]);
            colour.reverseActive = !colour.reverseActive;
            break;
        default: // kColour
            out.Write(kSpanClose[colour.SpanOpen()]);
            // The sequence's digits may run past the block's end; the next
            // round then starts after them.
            pos = ReadColourSequence(text, pos, colour);
            break;
        }
        if (colour.SpanOpen()) {
            OpenSpan(colour, out);
        }
    }
    out.Write(kClosers[runs + 4 * colour.SpanOpen()]);
    return out.End();
}

} // namespace

std::string ControlCodesToHtml(std::string text) {
    const Text input{text.data(), text.size()};
    // Most chat lines hold nothing to convert, and then are their own HTML.
    if (!special_bytes::HoldsAny(input.data, input.size)) {
        return text;
    }
    // Sized once for the most the text can become, then trimmed to what it
    // became: one allocation, and no second run of the state machine.
    std::string html(MostHtmlLength(input), '\0');
    char* const end = WriteHtml(input, html.data());
    html.resize(static_cast<std::size_t>(end - html.data()));
    return html;
}

} // namespace tarnidx
