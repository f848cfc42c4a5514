// Direct access to the conversation store's registry values, for tests that
// prepare them or check what the library left there. The store is shared by
// every process of the user, so tests use key names of their own and delete
// their values afterwards. Names are 8-bit texts of the calling thread's code
// page, the host's, and reach the registry in UTF-16, as the store's do.
#pragma once

#include "tarnidx/owners/owners.h"
#include "tests/support/ole_date.h"
#include "tools/store_names/scoped_current_user.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarnidx::test {

inline constexpr wchar_t kStorePath[] = L"Software\\TarnwickIndexing";

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

inline bool operator==(const RawValue& left, const RawValue& right) {
    return left.type == right.type && left.bytes == right.bytes;
}

// As GoogleTest shows a value that differs: its type and its bytes.
inline void PrintTo(const RawValue& value, std::ostream* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    *out << "type " << value.type << ",";
    for (const BYTE byte : value.bytes)
        *out << ' ' << kDigits[byte >> 4] << kDigits[byte & 15];
}

inline RawValue Raw(DWORD type, const void* data, size_t size) {
    const BYTE* first = static_cast<const BYTE*>(data);
    return RawValue{type, std::vector<BYTE>(first, first + size)};
}
inline RawValue Binary(double time) {
    return Raw(REG_BINARY, &time, sizeof time);
}
inline RawValue Dword(std::uint32_t id) {
    return Raw(REG_DWORD, &id, sizeof id);
}

// The name as the store makes it: the whole 8-bit text in the thread's code
// page, so that a lead byte at the key's end takes the suffix's first byte.
inline std::wstring ValueName(const std::string& name) {
    std::wstring wide(name.size() + 1, L'\0');
    const int length = ::MultiByteToWideChar(CP_THREAD_ACP, 0, name.c_str(), -1, wide.data(),
                                             static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<size_t>(length) - 1 : 0);
    return wide;
}

// Creates the key as volatile when it is missing, like the library does, so
// that a test writing first does not change what kind of key it is.
inline tarnidx::unique_hkey OpenStore() {
    tarnidx::unique_hkey key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kStorePath, 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        key.release();
    return key;
}

inline std::optional<RawValue> ReadValue(const std::wstring& name) {
    tarnidx::unique_hkey key = OpenStore();
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (!key || ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
                    ERROR_SUCCESS)
        return std::nullopt;
    RawValue value{type, std::vector<BYTE>(size + 1)};
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, value.bytes.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.bytes.resize(size);
    return value;
}
inline std::optional<RawValue> ReadValue(const std::string& name) {
    return ReadValue(ValueName(name));
}

inline bool WriteValue(const std::string& name, const RawValue& value) {
    tarnidx::unique_hkey key = OpenStore();
    return key &&
           ::RegSetValueExW(key.get(), ValueName(name).c_str(), 0, value.type, value.bytes.data(),
                            static_cast<DWORD>(value.bytes.size())) == ERROR_SUCCESS;
}

inline void DeleteValue(const std::wstring& name) {
    tarnidx::unique_hkey key = OpenStore();
    if (key)
        ::RegDeleteValueW(key.get(), name.c_str());
}
inline void DeleteValue(const std::string& name) {
    DeleteValue(ValueName(name));
}

// HKEY_CURRENT_USER of this process, for the scope, a fresh key of the real
// one of its own, so that the library creates its store there.
inline store_names::ScopedCurrentUser ScopedTestUser(const std::string& name) {
    return store_names::ScopedCurrentUser(L"Software\\TarnidxStoreTests",
                                          std::wstring(name.begin(), name.end()));
}

// A key name no other test, run or process uses.
inline std::string UniqueKey(const std::string& label) {
    static int counter = 0;
    return label + "~unit" + std::to_string(::GetCurrentProcessId()) + "." +
           std::to_string(::GetTickCount()) + "." + std::to_string(++counter);
}

// A conversation key whose two values are gone before and after the test.
class ScopedConversationKey {
  public:
    explicit ScopedConversationKey(std::string name) : name_(std::move(name)) { Clear(); }
    ~ScopedConversationKey() { Clear(); }
    ScopedConversationKey(const ScopedConversationKey&) = delete;
    ScopedConversationKey& operator=(const ScopedConversationKey&) = delete;

    const std::string& Name() const { return name_; }
    const char* c_str() const { return name_.c_str(); }
    std::string TimeName() const { return name_ + "_Time"; }
    std::string IdName() const { return name_ + "_ID"; }
    std::optional<RawValue> Time() const { return ReadValue(TimeName()); }
    std::optional<RawValue> Id() const { return ReadValue(IdName()); }

  private:
    void Clear() const {
        DeleteValue(TimeName());
        DeleteValue(IdName());
    }

    std::string name_;
};

} // namespace tarnidx::test
