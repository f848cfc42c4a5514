// The value names of a registry key as the registry keeps them, for the
// measurement of the store's names and the tests that compare them.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace store_names {

// Each value name of the key, sorted; a name may be 16,383 characters long.
inline std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    std::vector<wchar_t> name(16384);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        if (::RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name.data(), length);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace store_names
