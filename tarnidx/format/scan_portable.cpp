// The scan path of processors without SSE2: eight bytes at a time in an
// integer, which a 32-bit processor does as two.
#include "tarnidx/format/html_conversion.h"
#include "tarnidx/format/scan_functions.h"
#include "tarnidx/format/special_bytes.h"

#include <cstdint>
#include <cstring>

namespace tarnidx::scan_functions {
namespace {

struct WordBlocks {
    static constexpr std::size_t kBlock = 8;

    // None of the subtractions can borrow without a real hit.
    static std::uint64_t CandidatesIn(const char* block) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u;
        constexpr std::uint64_t kHighBits = 0x8080808080808080u;
        std::uint64_t word;
        std::memcpy(&word, block, sizeof word);
        const std::uint64_t belowSpace = (word - kOnes * 0x20) & ~word;
        const std::uint64_t quoteOrAmp = (word | kOnes * 0x04) ^ (kOnes * 0x26);
        const std::uint64_t angle = (word | kOnes * 0x02) ^ (kOnes * 0x3E);
        const std::uint64_t zeroInQuoteOrAmp = (quoteOrAmp - kOnes) & ~quoteOrAmp;
        const std::uint64_t zeroInAngle = (angle - kOnes) & ~angle;
        return (belowSpace | zeroInQuoteOrAmp | zeroInAngle) & kHighBits;
    }

    static bool MayHoldSpecial(const char* block) { return CandidatesIn(block) != 0; }

    // Eight bytes at a time gain nothing over the counter's byte by byte.
    static bool EscapeBytesIfNoControlByte(const char*, std::size_t&) { return false; }

    template <std::size_t Width> static void CopyWhole(char* to, const void* from) {
        std::memcpy(to, from, Width);
    }

    static bool MayHoldSpecialIn4(const char* blocks) {
        return (CandidatesIn(blocks) | CandidatesIn(blocks + kBlock) |
                CandidatesIn(blocks + 2 * kBlock) | CandidatesIn(blocks + 3 * kBlock)) != 0;
    }
};

using Conversion = html_conversion::Conversion<WordBlocks>;

} // namespace

const Functions kPortable = {special_bytes::HoldsAny<WordBlocks>, Conversion::MeasureHtml,
                             Conversion::WriteHtml};

} // namespace tarnidx::scan_functions
