// The scan path of processors with SSE2. On 32-bit x86 this file alone is
// compiled for SSE2 (see CMakeLists.txt), and the converters come here only
// when CPUID says the processor has it; every other file stays without SSE2,
// so that the DLL still loads and runs on a processor that lacks it.
#include "tarnidx/format/scan_functions.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_IX86)
#define TARNIDX_HAS_SSE2_PATH 1
#endif

#if defined(TARNIDX_HAS_SSE2_PATH)

#include "tarnidx/format/html_conversion.h"
#include "tarnidx/format/special_bytes.h"

#include <emmintrin.h>

namespace tarnidx::scan_functions {
namespace {

struct Sse2Blocks {
    static constexpr std::size_t kBlock = 16;

    static __m128i Load(const char* block) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    }

    // " & are equal once bit 2 is set, < > once bit 1 is.
    static __m128i EscapesIn(__m128i bytes) {
        const __m128i quoteOrAmp =
            _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x04)), _mm_set1_epi8(0x26));
        const __m128i angle =
            _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E));
        return _mm_or_si128(quoteOrAmp, angle);
    }

    // Bytes up to 0x1F, by unsigned minimum.
    static __m128i ControlBytesIn(__m128i bytes) {
        return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    }

    // In one register each, which a 32-bit build would otherwise make two or
    // four integer moves.
    template <std::size_t Width> static void CopyWhole(char* to, const void* from) {
        static_assert(Width == 8 || Width == 16, "a piece is 8 or 16 bytes");
        if (Width == 8) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                             _mm_loadl_epi64(static_cast<const __m128i*>(from)));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                             _mm_loadu_si128(static_cast<const __m128i*>(from)));
        }
    }

    // What & < > " add when escaped (4, 3, 3 and 5 bytes), summed across the
    // block by psadbw.
    static_assert(html_conversion::EscapedLength('&') == 1 + 4 &&
                      html_conversion::EscapedLength('<') == 1 + 3 &&
                      html_conversion::EscapedLength('>') == 1 + 3 &&
                      html_conversion::EscapedLength('"') == 1 + 5,
                  "the counts below follow the escape table");
    static bool EscapeBytesIfNoControlByte(const char* block, std::size_t& bytes) {
        const __m128i text = Load(block);
        if (_mm_movemask_epi8(ControlBytesIn(text)) != 0) {
            return false;
        }
        const __m128i added = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(text, _mm_set1_epi8('&')), _mm_set1_epi8(4)),
                         _mm_and_si128(_mm_cmpeq_epi8(text, _mm_set1_epi8('"')), _mm_set1_epi8(5))),
            _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(text, _mm_set1_epi8('<')),
                                       _mm_cmpeq_epi8(text, _mm_set1_epi8('>'))),
                          _mm_set1_epi8(3)));
        const __m128i sums = _mm_sad_epu8(added, _mm_setzero_si128());
        bytes = static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        return true;
    }

    static bool MayHoldSpecial(const char* block) {
        const __m128i bytes = Load(block);
        return _mm_movemask_epi8(_mm_or_si128(ControlBytesIn(bytes), EscapesIn(bytes))) != 0;
    }

    // Four blocks in one test, for long plain stretches: a lane of any of
    // them holds a control byte exactly when their lane-wise minimum does.
    static bool MayHoldSpecialIn4(const char* blocks) {
        const __m128i a = Load(blocks);
        const __m128i b = Load(blocks + kBlock);
        const __m128i c = Load(blocks + 2 * kBlock);
        const __m128i d = Load(blocks + 3 * kBlock);
        const __m128i lowest = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        const __m128i escapes = _mm_or_si128(_mm_or_si128(EscapesIn(a), EscapesIn(b)),
                                             _mm_or_si128(EscapesIn(c), EscapesIn(d)));
        return _mm_movemask_epi8(_mm_or_si128(ControlBytesIn(lowest), escapes)) != 0;
    }
};

using Conversion = html_conversion::Conversion<Sse2Blocks>;

constexpr Functions kSse2 = {special_bytes::HoldsAny<Sse2Blocks>, Conversion::MeasureHtml,
                             Conversion::WriteHtml};

} // namespace

const Functions* Sse2() {
    return &kSse2;
}

} // namespace tarnidx::scan_functions

#else

namespace tarnidx::scan_functions {

const Functions* Sse2() {
    return nullptr;
}

} // namespace tarnidx::scan_functions

#endif
