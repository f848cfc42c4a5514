// The host's 8-bit texts as the UTF-16 strings that Windows takes, in the
// code page the host wrote them in. The event's values and the store's value
// names both go through here, so that one text names one thing in both; the
// formatting before them reads bytes only.
#pragma once

#include "tarnidx/owners/owners.h"

#include <windows.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnidx {

// The code page of the texts the host hands over: the ANSI code page of its
// calling thread. Decided once per process, and cheap after that.
UINT ConversionCodePage();

// An 8-bit string, with its terminator, as UTF-16 in the given code page.
// Widens the text's leading ASCII bytes, four at a time while no byte of the
// four has its top bit set, and returns how many it widened. Every ANSI code
// page, single- or double-byte, maps 0x00 to 0x7F to the same UTF-16 units,
// and no such byte is ever a lead byte, so the conversion may go on from any
// point up to the first byte above 0x7F.
inline std::size_t widen_ascii_prefix(const char* text, std::size_t bytes, wchar_t* out) noexcept {
    std::size_t done = 0;
    for (; bytes - done >= 4; done += 4) {
        std::uint32_t four;
        std::memcpy(&four, text + done, sizeof four);
        if ((four & 0x80808080u) != 0)
            break;
        out[done] = static_cast<wchar_t>(four & 0xFFu);
        out[done + 1] = static_cast<wchar_t>((four >> 8) & 0xFFu);
        out[done + 2] = static_cast<wchar_t>((four >> 16) & 0xFFu);
        out[done + 3] = static_cast<wchar_t>(four >> 24);
    }
    for (; done < bytes; ++done) {
        // bytes is the text's strlen: every byte read lies within it, which
        // the analysis cannot see for a literal text.
        // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.Assign)
        const unsigned char byte = static_cast<unsigned char>(text[done]);
        if (byte >= 0x80)
            break;
        out[done] = static_cast<wchar_t>(byte);
    }
    return done;
}

// The text, bytes long and ending there in its terminator, converted into
// out, which has room for bytes + 1 units: no code page makes more UTF-16
// units of a text than it has bytes. Writes the terminator too, and returns
// the units before it; -1 when the code page refuses the text, or the text is
// too long to convert. Allocates nothing and throws nothing.
inline int widen_multibyte(UINT codePage, const char* text, std::size_t bytes,
                           wchar_t* out) noexcept {
    if (bytes >= static_cast<std::size_t>(INT_MAX))
        return -1;
    // Chat text is mostly ASCII, which is widened here at a fraction of the
    // conversion's cost per byte. The conversion takes the rest, always with
    // the terminator, so that a code page it refuses fails the text, even one
    // of ASCII alone.
    const std::size_t ascii = widen_ascii_prefix(text, bytes, out);
    const int room = static_cast<int>(bytes - ascii) + 1;
    const int length = ::MultiByteToWideChar(codePage, 0, text + ascii, -1, out + ascii, room);
    if (length <= 0)
        return -1;
    return static_cast<int>(ascii) + length - 1;
}

inline unique_bstr make_bstr_from_multibyte_nothrow(UINT codePage, const char* text) noexcept {
    // A string of as many units as the text has bytes takes it in one
    // conversion; a text of multibyte characters comes out shorter and is
    // copied to its length. Asking for the length first would convert the
    // text twice.
    const std::size_t bytes = std::strlen(text);
    if (bytes >= static_cast<std::size_t>(INT_MAX))
        return unique_bstr();
    // SysAllocStringLen adds the terminator; the conversion writes it too.
    unique_bstr result(::SysAllocStringLen(nullptr, static_cast<UINT>(bytes)));
    if (!result)
        return unique_bstr();
    const int length = widen_multibyte(codePage, text, bytes, result.get());
    if (length < 0)
        return unique_bstr();
    if (static_cast<std::size_t>(length) == bytes)
        return result;
    return unique_bstr(::SysAllocStringLen(result.get(), static_cast<UINT>(length)));
}
inline unique_bstr make_bstr_from_multibyte(UINT codePage, const char* text) {
    unique_bstr result = make_bstr_from_multibyte_nothrow(codePage, text);
    if (!result)
        throw_hresult(E_OUTOFMEMORY);
    return result;
}

} // namespace tarnidx
