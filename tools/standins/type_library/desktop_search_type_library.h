// What the registration tool and the stand-ins know of the type library made
// from desktop_search.idl: its id, its file, and the interface id that the
// stand-in gives its registration object, which the platform leaves unnamed.
// The library's interfaces and their methods' places in the table are
// checked against the C++ declarations (and this id) by
// tests/tools/standins/type_library_test.cpp.
#pragma once

#include <windows.h>

namespace standin {

// {3E509427-5052-4469-9D76-B9F8FE6AA1B5}, version 1.0
inline constexpr GUID kTypeLibraryId = {
    0x3E509427, 0x5052, 0x4469, {0x9D, 0x76, 0xB9, 0xF8, 0xFE, 0x6A, 0xA1, 0xB5}};
inline constexpr wchar_t kTypeLibraryVersion[] = L"1.0";
inline constexpr wchar_t kTypeLibraryFileName[] = L"tarnidx_standin.tlb";

// {E14F9F08-FF13-4053-9CFE-BFFD2776AEAD}: IDesktopSearchRegistration.
inline constexpr IID kRegistrationIid = {
    0xE14F9F08, 0xFF13, 0x4053, {0x9C, 0xFE, 0xBF, 0xFD, 0x27, 0x76, 0xAE, 0xAD}};

} // namespace standin
