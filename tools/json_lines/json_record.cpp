/*
 * Collects a record's fields, each value kept in two forms: JSON for Line and plain text for
 * Summary. The typed adders make both forms and pass them to Add, which returns the record so that
 * calls chain. Line and Summary only read the fields, so either can be called at any point and
 * more than once.
 */
#include "tools/json_lines/json_record.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace jsonl {

std::string FormatDouble(double value) {
    if (!std::isfinite(value))
        return "null";
    char buffer[40];
    // 17 significant digits are enough to read the same double back; 0.1 becomes
    // 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

std::string JsonString(const char* utf8, size_t length) {
    std::string out = "\"";
    for (size_t i = 0; i < length; ++i) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters below 0x20.
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string HexHresult(long value) {
    // Room for ten characters and the terminator. With a 64-bit long, -2147024882 would print as
    // 0xFFFFFFFF8007000E without the mask; with it, 0x8007000E.
    char buffer[16];
    // An HRESULT is 32 bits; a long may be 64 natively.
    std::snprintf(buffer, sizeof buffer, "0x%08lX",
                  static_cast<unsigned long>(value) & 0xFFFFFFFFUL);
    return buffer;
}

JsonRecord::JsonRecord(const char* kind) : kind_(kind) {}

// Keys are not compared: one added twice is written twice.
JsonRecord& JsonRecord::Add(const char* key, std::string json, std::string plain) {
    fields_.push_back(Field{key, std::move(json), std::move(plain)});
    return *this;
}

JsonRecord& JsonRecord::Text(const char* key, const char* utf8) {
    if (!utf8)
        return Add(key, "null", "null");
    return Add(key, JsonString(utf8, std::strlen(utf8)), utf8);
}

JsonRecord& JsonRecord::Text(const char* key, const std::string& utf8) {
    return Add(key, JsonString(utf8.data(), utf8.size()), utf8);
}

JsonRecord& JsonRecord::Number(const char* key, double value) {
    // People get six digits; programs every one.
    char shortForm[40];
    // Not finite, the value still shows here as "inf" or "nan", while the JSON has null.
    std::snprintf(shortForm, sizeof shortForm, "%.6g", value);
    return Add(key, FormatDouble(value), shortForm);
}

JsonRecord& JsonRecord::Integer(const char* key, long long value) {
    const std::string number = std::to_string(value);
    return Add(key, number, number);
}

JsonRecord& JsonRecord::Boolean(const char* key, bool value) {
    return Add(key, value ? "true" : "false", value ? "yes" : "no");
}

JsonRecord& JsonRecord::Hresult(const char* key, long value) {
    const std::string hex = HexHresult(value);
    return Add(key, "\"" + hex + "\"", hex);
}

// The JSON goes in unchecked and unescaped, so the caller must pass one valid value without line
// breaks.
JsonRecord& JsonRecord::Raw(const char* key, const std::string& json) {
    return Add(key, json, json);
}

std::string JsonRecord::Line() const {
    std::string line = "{\"kind\":" + JsonString(kind_.data(), kind_.size());
    for (const Field& field : fields_)
        line += "," + JsonString(field.key.data(), field.key.size()) + ":" + field.json;
    return line + "}\n";
}

std::string JsonRecord::Summary() const {
    std::string line = kind_ + ":";
    for (size_t i = 0; i < fields_.size(); ++i)
        line += (i == 0 ? " " : ", ") + fields_[i].key + " " + fields_[i].plain;
    return line + "\n";
}

} // namespace jsonl
