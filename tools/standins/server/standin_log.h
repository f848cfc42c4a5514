// The stand-in's record of what the plug-in did: one JSON object a line,
// appended to the file that LogPath() names.
#pragma once

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <string>

namespace standin {

// Builds one record. Keys are written in the order they are added.
class JsonRecord {
  public:
    explicit JsonRecord(const char* kind);

    JsonRecord& Text(const char* key, const char* utf8);
    JsonRecord& Text(const char* key, const wchar_t* text, size_t length);
    JsonRecord& Text(const char* key, const std::wstring& text);
    // A BSTR, which may be null: null, or its text up to SysStringLen.
    JsonRecord& Bstr(const char* key, BSTR text);
    JsonRecord& Number(const char* key, double value);
    JsonRecord& Integer(const char* key, long long value);
    JsonRecord& Boolean(const char* key, bool value);
    JsonRecord& Hresult(const char* key, HRESULT value);
    // JSON that the caller built already, such as an array of values.
    JsonRecord& Raw(const char* key, const std::string& json);

    // The finished line, with pid and tid and the closing brace.
    std::string Line() const;

  private:
    void Key(const char* key);
    std::string body_;
};

std::string JsonString(const char* utf8, size_t length);
std::string JsonString(const wchar_t* text, size_t length);

// {"vt":..,"value":..} for one VARIANT, with dates also as ISO 8601 UTC and
// error codes as hexadecimal text.
std::string JsonVariant(const VARIANT& value);

// An OLE date as "YYYY-MM-DDTHH:MM:SS.mmmZ"; empty when it is not finite.
std::string IsoUtcFromOleDate(double date);

// "0x8007000E": HRESULTs read better in hexadecimal.
std::string HexHresult(HRESULT value);

// Appends one line to the log. Safe for any number of threads of the process;
// each line goes out in one write to a file opened for appending, so that
// lines of different processes do not interleave either.
void AppendToLog(const JsonRecord& record);

// Closes the log file when the DLL is unloaded.
void CloseLog();

} // namespace standin
