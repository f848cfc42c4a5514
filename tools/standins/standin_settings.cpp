#include "tools/standins/standin_settings.h"

#include <cwchar>
#include <cwctype>

namespace standin {

std::wstring EnvironmentValue(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return std::wstring();
    std::wstring value(size, L'\0');
    DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(written < size ? written : 0);
    return value;
}

std::wstring LogPath() {
    std::wstring path = EnvironmentValue(L"TARNIDX_STANDIN_LOG");
    if (!path.empty())
        return path;
    wchar_t temp[MAX_PATH + 1];
    DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH)
        return L"tarnidx-standin-events.jsonl";
    return std::wstring(temp, length) + L"tarnidx-standin-events.jsonl";
}

std::wstring RegistryRoot() {
    std::wstring root = EnvironmentValue(L"TARNIDX_STANDIN_REGISTRY");
    return root.empty() ? std::wstring(L"Software\\TarnidxStandin") : root;
}

std::wstring RegisteredComponentsKey() {
    return RegistryRoot() + L"\\Registered";
}

std::wstring RegisteredComponentKey(const std::wstring& componentGuid) {
    return RegisteredComponentsKey() + L"\\" + componentGuid;
}

namespace {

std::wstring Trimmed(const std::wstring& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::iswspace(text[first]))
        ++first;
    while (last > first && std::iswspace(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

} // namespace

HRESULT InjectedFault(const wchar_t* call) {
    // Read anew each time: a test may change its faults between calls, and
    // the lookup costs little next to a COM call.
    std::wstring faults = EnvironmentValue(L"TARNIDX_STANDIN_FAIL");
    size_t start = 0;
    while (start < faults.size()) {
        size_t end = faults.find(L',', start);
        if (end == std::wstring::npos)
            end = faults.size();
        std::wstring entry = faults.substr(start, end - start);
        start = end + 1;
        size_t equals = entry.find(L'=');
        if (equals == std::wstring::npos)
            continue;
        if (_wcsicmp(Trimmed(entry.substr(0, equals)).c_str(), call) != 0)
            continue;
        std::wstring code = Trimmed(entry.substr(equals + 1));
        return static_cast<HRESULT>(std::wcstoul(code.c_str(), nullptr, 0));
    }
    return S_OK;
}

} // namespace standin
