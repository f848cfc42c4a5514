// Direct access to the conversation store's registry values, for tests that
// prepare them or check what the library left there. The store is shared by
// every process of the user, so tests use key names of their own and delete
// their values afterwards.
#pragma once

#include "tarnidx/owners.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace storetest {

inline constexpr char kStorePath[] = "Software\\TarnwickIndexing";

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

inline bool operator==(const RawValue& left, const RawValue& right) {
    return left.type == right.type && left.bytes == right.bytes;
}

inline std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline std::uint32_t LowBits(double value) {
    return static_cast<std::uint32_t>(Bits(value));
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

// Creates the key as volatile when it is missing, like the library does, so
// that a test writing first does not change what kind of key it is.
inline tarnidx::unique_hkey OpenStore() {
    tarnidx::unique_hkey key;
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, kStorePath, 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        key.release();
    return key;
}

inline std::optional<RawValue> ReadValue(const std::string& name) {
    tarnidx::unique_hkey key = OpenStore();
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (!key || ::RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, nullptr, &size) !=
                    ERROR_SUCCESS)
        return std::nullopt;
    RawValue value{type, std::vector<BYTE>(size + 1)};
    if (::RegQueryValueExA(key.get(), name.c_str(), nullptr, &type, value.bytes.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    value.bytes.resize(size);
    return value;
}

inline bool WriteValue(const std::string& name, const RawValue& value) {
    tarnidx::unique_hkey key = OpenStore();
    return key && ::RegSetValueExA(key.get(), name.c_str(), 0, value.type, value.bytes.data(),
                                   static_cast<DWORD>(value.bytes.size())) == ERROR_SUCCESS;
}

inline void DeleteValue(const std::string& name) {
    tarnidx::unique_hkey key = OpenStore();
    if (key)
        ::RegDeleteValueA(key.get(), name.c_str());
}

// Deletes the store's key when it holds nothing, so that the library's next
// call creates it. A key in use is left alone: other processes of the user
// may keep their conversations in it. True when the key is gone.
inline bool DeleteStoreIfEmpty() {
    {
        tarnidx::unique_hkey key;
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, kStorePath, 0, KEY_READ, key.put()) !=
            ERROR_SUCCESS) {
            key.release();
            return true;
        }
        DWORD subkeys = 0;
        DWORD values = 0;
        if (::RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            subkeys != 0 || values != 0)
            return false;
    }
    return ::RegDeleteKeyA(HKEY_CURRENT_USER, kStorePath) == ERROR_SUCCESS;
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

    const std::string& name() const { return name_; }
    const char* c_str() const { return name_.c_str(); }
    std::string timeName() const { return name_ + "_Time"; }
    std::string idName() const { return name_ + "_ID"; }
    std::optional<RawValue> time() const { return ReadValue(timeName()); }
    std::optional<RawValue> id() const { return ReadValue(idName()); }

  private:
    void Clear() const {
        DeleteValue(timeName());
        DeleteValue(idName());
    }

    std::string name_;
};

} // namespace storetest
