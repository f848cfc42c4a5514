// Text as the tests expect the platform to be given it: the component's
// GUID, written out here so that a GUID changed in the library fails the
// tests, and ASCII widened to the UTF-16 of the platform's calls.
#pragma once

#include <string>
#include <string_view>

namespace tarnidx::test {

inline constexpr char kComponentGuid[] = "{5E7A1C3D-8B42-4F96-A0D1-2C6B9E4F7A18}";

// Each byte as one UTF-16 unit: right for ASCII only.
inline std::wstring Widen(std::string_view ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

} // namespace tarnidx::test
