// The Windows part of the JSON-lines writer: UTF-16 text, BSTRs, and the ids
// of the process and thread that write a line.
#include "tools/json_lines/json_record.h"

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <type_traits>

namespace jsonl {

// The header spells these types as long and wchar_t* to do without the Windows headers; the build
// stops here if they ever differ.
static_assert(std::is_same<HRESULT, long>::value, "Hresult takes an HRESULT as a long");
static_assert(std::is_same<BSTR, wchar_t*>::value, "Bstr takes a BSTR as wide text");

std::string Utf8FromWide(const wchar_t* text, size_t length) {
    // WideCharToMultiByte treats a length of zero as an error. Returning first also means that
    // text may be null when length is 0.
    if (length == 0)
        return std::string();
    // This first call only measures. As the length is given, no terminator is counted and embedded
    // nulls are converted like other characters.
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                     nullptr, nullptr);
    // A failed conversion gives the same empty string as empty input.
    if (size <= 0)
        return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::string JsonString(const wchar_t* text, size_t length) {
    std::string utf8 = Utf8FromWide(text, length);
    return JsonString(utf8.data(), utf8.size());
}

std::string ProcessAndThreadFields() {
    return ",\"pid\":" + std::to_string(::GetCurrentProcessId()) +
           ",\"tid\":" + std::to_string(::GetCurrentThreadId());
}

std::string JsonRecord::LineWithProcessAndThread() const {
    // {"kind":"load"} becomes {"kind":"load","pid":12,"tid":34}; the ids are those of the thread
    // making this call.
    std::string line = Line();
    // Before the closing brace and the line's end.
    line.insert(line.size() - 2, ProcessAndThreadFields());
    return line;
}

JsonRecord& JsonRecord::Text(const char* key, const wchar_t* text, size_t length) {
    const std::string utf8 = Utf8FromWide(text, length);
    return Add(key, JsonString(utf8.data(), utf8.size()), utf8);
}

JsonRecord& JsonRecord::Text(const char* key, const std::wstring& text) {
    return Text(key, text.data(), text.size());
}

// A null BSTR is written as null, an empty one as "". SysStringLen reads the length stored with
// the BSTR, so an ordinary wide string must not be passed.
JsonRecord& JsonRecord::Bstr(const char* key, wchar_t* text) {
    if (!text)
        return Add(key, "null", "null");
    return Text(key, text, ::SysStringLen(text));
}

} // namespace jsonl
