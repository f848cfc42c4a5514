#include "tarnidx/host/conversation_store.h"

#include "tarnidx/owners/owners.h"
#include "tarnidx/text/text_conversion.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(_M_IX86) || defined(__i386__)
#include <float.h>
#endif

namespace tarnidx {
namespace {

// Ten minutes in OLE-date days (1/144), compared in days, not seconds.
constexpr double kConversationWindow = 0.006944444444444444;

// A value of another type, or one that the registry filled only partly,
// counts as missing: the rest of the buffer would be whatever it held before.
template <typename Value>
bool ReadStoredValue(HKEY store, const wchar_t* name, DWORD expectedType, Value& value) {
    unsigned char bytes[sizeof(Value)];
    DWORD type = 0;
    DWORD size = sizeof(bytes);
    if (::RegQueryValueExW(store, name, nullptr, &type, bytes, &size) != ERROR_SUCCESS)
        return false;
    if (type != expectedType || size != sizeof(bytes))
        return false;
    std::memcpy(&value, bytes, sizeof(value));
    return true;
}

void FreeBlock(void* block) {
    std::free(block);
}

// A value name in a block of the heap's, or none. The store makes its names
// without an exception and without a string of the platform's, so that every
// failure of a name takes the one path of a name that cannot be had.
using unique_value_name = unique_any<wchar_t*, &FreeBlock>;

// The key and its suffix as one 8-bit text, converted as the event's texts
// are. The registry's 8-bit functions would convert it in the system's code
// page, and where the host thread's differs, two keys that are different
// letters there can become one name: 0xFF and 0x9F, two letters of code page
// 1251, are U+00FF and U+0178 in 1252, one letter in two cases, and two
// people's conversations would merge. Where the code pages agree the names
// are those the 8-bit functions give, a lead byte at the key's end taking the
// suffix's "_" as there, so every process that shares the store agrees. A key
// that the code page cannot take has no names.
//
// One block holds the name and, after it, the 8-bit text it is made from:
// bytes + 1 units for the name, which no code page makes longer than the text.
unique_value_name MakeValueName(UINT codePage, std::string_view key, const char* suffix) noexcept {
    const std::size_t suffixBytes = std::strlen(suffix);
    if (key.size() > (SIZE_MAX / 4) - suffixBytes)
        return unique_value_name();
    const std::size_t bytes = key.size() + suffixBytes;
    unique_value_name name(
        static_cast<wchar_t*>(std::malloc((bytes + 1) * (sizeof(wchar_t) + sizeof(char)))));
    if (!name)
        return unique_value_name();
    char* const text = reinterpret_cast<char*>(name.get() + bytes + 1);
    if (!key.empty())
        std::memcpy(text, key.data(), key.size());
    std::memcpy(text + key.size(), suffix, suffixBytes + 1);
    if (widen_multibyte(codePage, text, bytes, name.get()) < 0)
        return unique_value_name();
    return name;
}

// now minus the stored time in double precision, whatever precision the host
// left the x87 unit at. A mingw-built host leaves it at 64 bits, where a
// difference that double arithmetic rounds up to the window would compare as
// below it. So the unit is set to 53 bits for the subtraction and restored;
// the volatile operands keep the subtraction between the two settings.
double DaysSince(double storedTime, double now) {
#if defined(_M_IX86) || defined(__i386__)
    volatile double later = now;
    volatile double earlier = storedTime;
    const unsigned int hostControl = ::_control87(0, 0);
    ::_control87(_PC_53, _MCW_PC);
    volatile double difference = later - earlier;
    ::_control87(hostControl, _MCW_PC);
    return difference;
#else
    return now - storedTime;
#endif
}

} // namespace

std::uint32_t NewConversationId(double now) noexcept {
    std::uint64_t image = 0;
    std::memcpy(&image, &now, sizeof(image));
    const auto low = static_cast<std::uint32_t>(image);
    if (low != 0)
        return low;
    const auto high = static_cast<std::uint32_t>(image >> 32);
    return high != 0 ? high : 1;
}

std::uint32_t LookupConversationId(std::string_view conversationKey, double now) noexcept {
    unique_hkey store;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kStoreKeyPath, 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, store.put(), nullptr) != ERROR_SUCCESS)
        return 0;

    const UINT codePage = ConversionCodePage();
    const unique_value_name timeName = MakeValueName(codePage, conversationKey, "_Time");
    const unique_value_name idName = MakeValueName(codePage, conversationKey, "_ID");
    if (!timeName || !idName)
        return 0;

    // A NaN stored time fails the comparison and so starts a new conversation;
    // a stored time later than now (the clock went back) continues it.
    double storedTime = 0;
    std::uint32_t id = 0;
    const bool continues = ReadStoredValue(store.get(), timeName.get(), REG_BINARY, storedTime) &&
                           DaysSince(storedTime, now) < kConversationWindow &&
                           ReadStoredValue(store.get(), idName.get(), REG_DWORD, id);
    // The writes' results are not looked at: the message goes out with its id
    // either way, and a value that was not written only makes the next
    // message start a conversation of its own.
    if (!continues) {
        id = NewConversationId(now);
        ::RegSetValueExW(store.get(), idName.get(), 0, REG_DWORD,
                         reinterpret_cast<const BYTE*>(&id), sizeof(id));
    }
    ::RegSetValueExW(store.get(), timeName.get(), 0, REG_BINARY,
                     reinterpret_cast<const BYTE*>(&now), sizeof(now));
    return id;
}

} // namespace tarnidx
