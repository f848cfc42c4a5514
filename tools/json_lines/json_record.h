// The one writer of the JSON lines that our tools give out (the stand-in's
// log, the replay host's report, the formatting and load benchmarks): one
// object a line, "kind" first. Two libraries: json_record, which knows
// nothing of Windows and links nothing of it, and json_record_windows
// (json_record_windows.cpp: UTF-16 text, BSTRs, the process and thread ids),
// which only the Windows build has and which links oleaut32.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace jsonl {

// Builds one record. Keys are written in the order they are added.
class JsonRecord {
  public:
    explicit JsonRecord(const char* kind);

    // Text in UTF-8; a null pointer is null.
    JsonRecord& Text(const char* key, const char* utf8);
    JsonRecord& Text(const char* key, const std::string& utf8);
    JsonRecord& Number(const char* key, double value);
    JsonRecord& Integer(const char* key, long long value);
    JsonRecord& Boolean(const char* key, bool value);
    // An HRESULT (a long on every Windows compiler), as HexHresult writes it.
    JsonRecord& Hresult(const char* key, long value);
    // JSON that the caller built already, such as an array of values.
    JsonRecord& Raw(const char* key, const std::string& json);
#ifdef _WIN32
    // In json_record_windows. UTF-16 text, written as UTF-8.
    JsonRecord& Text(const char* key, const wchar_t* text, size_t length);
    JsonRecord& Text(const char* key, const std::wstring& text);
    // A BSTR, which may be null: null, or its text up to SysStringLen.
    JsonRecord& Bstr(const char* key, wchar_t* text);
#endif

    // The finished line with its closing brace.
    std::string Line() const;
#ifdef _WIN32
    // In json_record_windows. The same with "pid" and "tid" of the writing
    // thread last, for logs that many processes and threads write into.
    std::string LineWithProcessAndThread() const;
#endif
    // The same for a person: "kind: key value, key value", texts unquoted.
    std::string Summary() const;

  private:
    JsonRecord& Add(const char* key, std::string json, std::string plain);

    std::string kind_;
    struct Field {
        std::string key;
        std::string json;
        std::string plain;
    };
    std::vector<Field> fields_;
};

std::string JsonString(const char* utf8, size_t length);

// A finite double in full precision; null otherwise, which JSON lacks.
std::string FormatDouble(double value);

// "0x8007000E": HRESULTs read better in hexadecimal.
std::string HexHresult(long value);

#ifdef _WIN32
// In json_record_windows.
std::string JsonString(const wchar_t* text, size_t length);
std::string Utf8FromWide(const wchar_t* text, size_t length);
// ,"pid":P,"tid":T of the calling thread.
std::string ProcessAndThreadFields();
#endif

} // namespace jsonl
