// Finding the bytes that the formatting code acts on, for this folder's code
// only. Chat text is mostly plain, so it is searched a block at a time with
// SSE2 where the target has it, or eight bytes in an integer where it has not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TARNIDX_FORMAT_SSE2 1
#endif

namespace tarnidx::special_bytes {

// The control codes and the characters that HTML escapes.
inline bool IsSpecial(char c) {
    switch (c) {
    case '&':
    case '<':
    case '>':
    case '"':
    case '\x02':
    case '\x03':
    case '\x0F':
    case '\x16':
    case '\x1F':
        return true;
    default:
        return false;
    }
}

// The block tests may report other control bytes as well, which only costs a
// closer look; they never miss a special byte.
#if defined(TARNIDX_FORMAT_SSE2)

constexpr std::size_t kBlock = 16;

inline __m128i Load(const char* block) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
}

// " & are equal once bit 2 is set, < > once bit 1 is.
inline __m128i EscapesIn(__m128i bytes) {
    const __m128i quoteOrAmp =
        _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x04)), _mm_set1_epi8(0x26));
    const __m128i angle =
        _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E));
    return _mm_or_si128(quoteOrAmp, angle);
}

// Bytes up to 0x1F, by unsigned minimum.
inline __m128i ControlBytesIn(__m128i bytes) {
    return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
}

inline bool MayHoldSpecial(const char* block) {
    const __m128i bytes = Load(block);
    return _mm_movemask_epi8(_mm_or_si128(ControlBytesIn(bytes), EscapesIn(bytes))) != 0;
}

// Four blocks in one test, for long plain stretches: a lane of any of them
// holds a control byte exactly when their lane-wise minimum does.
inline bool MayHoldSpecialIn4(const char* blocks) {
    const __m128i a = Load(blocks);
    const __m128i b = Load(blocks + kBlock);
    const __m128i c = Load(blocks + 2 * kBlock);
    const __m128i d = Load(blocks + 3 * kBlock);
    const __m128i lowest = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    const __m128i escapes = _mm_or_si128(_mm_or_si128(EscapesIn(a), EscapesIn(b)),
                                         _mm_or_si128(EscapesIn(c), EscapesIn(d)));
    return _mm_movemask_epi8(_mm_or_si128(ControlBytesIn(lowest), escapes)) != 0;
}

#else

constexpr std::size_t kBlock = 8;

// None of the subtractions can borrow without a real hit.
inline std::uint64_t CandidatesIn(const char* block) {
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

inline bool MayHoldSpecial(const char* block) {
    return CandidatesIn(block) != 0;
}

inline bool MayHoldSpecialIn4(const char* blocks) {
    return (CandidatesIn(blocks) | CandidatesIn(blocks + kBlock) |
            CandidatesIn(blocks + 2 * kBlock) | CandidatesIn(blocks + 3 * kBlock)) != 0;
}

#endif

// Whether any byte of the text is special.
inline bool HoldsAny(const char* data, std::size_t size) {
    std::size_t pos = 0;
    while (pos < size) {
        if (size - pos >= 4 * kBlock && !MayHoldSpecialIn4(data + pos)) {
            pos += 4 * kBlock;
            continue;
        }
        if (size - pos >= kBlock && !MayHoldSpecial(data + pos)) {
            pos += kBlock;
            continue;
        }
        for (const std::size_t end = size - pos >= kBlock ? pos + kBlock : size; pos < end; ++pos) {
            if (IsSpecial(data[pos])) {
                return true;
            }
        }
    }
    return false;
}

} // namespace tarnidx::special_bytes
