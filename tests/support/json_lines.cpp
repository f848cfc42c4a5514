/*
 * Parses JSON by recursive descent, with one reader and one forward-moving position for each text.
 * ReadValue looks at the first character to choose a form and comes back to itself through
 * ReadSequence for arrays and objects. Whitespace is skipped by Peek, but not by Expect or
 * ReadString, so their callers must first stand on the right character. Errors leave through Fail
 * as exceptions, so no partial value is returned.
 */
#include "tests/support/json_lines.h"

#include <cstdlib>
#include <istream>
#include <stdexcept>

namespace tarnidx::test {
namespace {

// Picks the length by the size of the code and puts six bits in each byte after the first. 0xE9
// becomes C3 A9, 0x20AC becomes E2 82 AC and 0x1F600 becomes F0 9F 98 80.
void AppendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

JsonValue JsonReader::ReadDocument() {
    JsonValue value = ReadValue();
    SkipSpace();
    // Trailing whitespace is accepted, but a second value, as in "1 2", is an error.
    if (position_ != text_.size())
        Fail("text after the value");
    return value;
}

// The number in the message is a zero-based byte offset into the reader's text, which for
// ForEachJsonLine means within the line.
void JsonReader::Fail(const std::string& why) const {
    throw std::runtime_error("JSON: " + why + " at " + std::to_string(position_));
}
void JsonReader::SkipSpace() {
    while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                        text_[position_] == '\r' || text_[position_] == '\n'))
        ++position_;
}
// Skips whitespace and returns the next character without consuming it; a caller that accepts it
// must move position_ itself. The end of the text is an error here, so the result is always a real
// character.
char JsonReader::Peek() {
    SkipSpace();
    if (position_ >= text_.size())
        Fail("unexpected end");
    return text_[position_];
}
// Advances while it matches, so the error points at the first wrong character: "nulx" fails at 3.
void JsonReader::Expect(const char* word) {
    for (const char* c = word; *c; ++c, ++position_)
        if (position_ >= text_.size() || text_[position_] != *c)
            Fail(std::string("expected ") + word);
}

unsigned long JsonReader::ReadHex4() {
    if (position_ + 4 > text_.size())
        Fail("short \\u escape");
    unsigned long code = std::strtoul(text_.substr(position_, 4).c_str(), nullptr, 16);
    position_ += 4;
    return code;
}

std::string JsonReader::ReadString() {
    Expect("\"");
    std::string out;
    while (position_ < text_.size() && text_[position_] != '"') {
        char c = text_[position_++];
        // Bytes outside escapes are copied unchanged, so UTF-8 in the input stays UTF-8.
        if (c != '\\') {
            out += c;
            continue;
        }
        if (position_ >= text_.size())
            Fail("escape at the end");
        char escape = text_[position_++];
        switch (escape) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'u': {
            unsigned long code = ReadHex4();
            if (code >= 0xD800 && code < 0xDC00 && text_.compare(position_, 2, "\\u") == 0) {
                position_ += 2;
                unsigned long low = ReadHex4();
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(out, code);
            break;
        }
        // The quote, backslash and slash stand for themselves, as does any character without a
        // case above.
        default:
            out += escape;
        }
    }
    // Also catches a string that is never closed, since the loop then ends at the end of the text.
    Expect("\"");
    return out;
}

void JsonReader::ReadSequence(char close, const std::function<void()>& readItem) {
    ++position_; // the opening bracket
    // The empty form is settled first, because after this point an item is required. That is also
    // why "[1,]" fails: the comma leads to another readItem, which meets the bracket.
    if (Peek() == close) {
        ++position_;
        return;
    }
    for (;;) {
        readItem();
        const char next = Peek();
        ++position_;
        if (next == close)
            return;
        if (next != ',')
            Fail(std::string("expected , or ") + close);
    }
}

JsonValue JsonReader::ReadValue() {
    JsonValue value;
    char c = Peek();
    if (c == '{') {
        value.type = JsonValue::Type::Object;
        ReadSequence('}', [&] {
            // Called only to skip the whitespace before the key, which ReadString does not do.
            Peek();
            std::string key = ReadString();
            if (Peek() != ':')
                Fail("expected :");
            ++position_;
            // Keys are not checked for duplicates; both members are kept, and operator[] finds the
            // first.
            value.members.emplace_back(key, ReadValue());
        });
        return value;
    }
    if (c == '[') {
        value.type = JsonValue::Type::Array;
        ReadSequence(']', [&] { value.items.push_back(ReadValue()); });
        return value;
    }
    if (c == '"') {
        value.type = JsonValue::Type::String;
        value.text = ReadString();
        return value;
    }
    if (c == 't' || c == 'f') {
        value.type = JsonValue::Type::Boolean;
        // The first letter settles the value, and Expect then checks the whole word.
        value.boolean = c == 't';
        Expect(value.boolean ? "true" : "false");
        return value;
    }
    // A new JsonValue is already of type Null, so only the word has to be consumed.
    if (c == 'n') {
        Expect("null");
        return value;
    }
    size_t start = position_;
    // Stops at the first character that cannot belong to a number. In "12x" the x is left over,
    // and the caller rejects it.
    while (position_ < text_.size() &&
           std::string("+-0123456789.eE").find(text_[position_]) != std::string::npos)
        ++position_;
    if (start == position_)
        Fail("unexpected character");
    value.type = JsonValue::Type::Number;
    // The written form is kept beside the double, which may round a long integer.
    value.text = text_.substr(start, position_ - start);
    value.number = std::strtod(value.text.c_str(), nullptr);
    return value;
}

void ForEachJsonLine(std::istream& lines, const std::function<void(const JsonValue&)>& visit) {
    std::string line;
    while (std::getline(lines, line)) {
        // A line from a CRLF file keeps its \r after getline, so a lone \r counts as blank. Lines
        // are parsed one at a time, so visit has already seen the earlier values when a bad line
        // throws.
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            visit(JsonReader(line).ReadDocument());
    }
}

} // namespace tarnidx::test
