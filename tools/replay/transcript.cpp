#include "tools/replay/transcript.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace replay {

namespace {

// The escapes that stand for one byte each, and those bytes.
constexpr char kEscapeLetters[] = "\\tnr";
constexpr char kEscapedBytes[] = "\\\t\n\r";

int HexDigitValue(char c) {
    static const char kDigits[] = "0123456789abcdef";
    const char* digit =
        c == '\0' ? nullptr : std::strchr(kDigits, std::tolower(static_cast<unsigned char>(c)));
    return digit ? static_cast<int>(digit - kDigits) : -1;
}

bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t") == std::string::npos;
}

} // namespace

bool DecodeArgument(const std::string& field, Argument& argument, std::string& error) {
    argument = Argument();
    if (field == "\\0") {
        argument.isNull = true;
        return true;
    }
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            argument.text += field[i];
            continue;
        }
        if (++i == field.size()) {
            error = "a backslash ends the field";
            return false;
        }
        const char* const letter = std::strchr(kEscapeLetters, field[i]);
        if (letter && *letter != '\0') {
            argument.text += kEscapedBytes[letter - kEscapeLetters];
            continue;
        }
        switch (field[i]) {
        case 'x': {
            int high = i + 1 < field.size() ? HexDigitValue(field[i + 1]) : -1;
            int low = i + 2 < field.size() ? HexDigitValue(field[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "\\x needs two hexadecimal digits";
                return false;
            }
            if (high == 0 && low == 0) {
                // The host's strings end at their first NUL.
                error = "\\x00 cannot stand inside a string; a whole field \\0 is a null pointer";
                return false;
            }
            argument.text += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        case '0':
            error = "\\0 stands only as a whole field, for a null pointer";
            return false;
        default:
            error = std::string("unknown escape \\") + field[i];
            return false;
        }
    }
    return true;
}

bool ParseTranscript(const std::string& content, std::vector<Message>& messages,
                     std::string& error) {
    messages.clear();
    size_t start = 0;
    int lineNumber = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (IsBlank(line) || line[0] == '#')
            continue;

        std::vector<std::string> fields;
        size_t fieldStart = 0;
        for (;;) {
            size_t tab = line.find('\t', fieldStart);
            fields.push_back(line.substr(fieldStart, tab - fieldStart));
            if (tab == std::string::npos)
                break;
            fieldStart = tab + 1;
        }
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (fields[0] == "pause") {
            char* digitsEnd = nullptr;
            unsigned long milliseconds =
                fields.size() == 2 ? std::strtoul(fields[1].c_str(), &digitsEnd, 10) : 0;
            if (fields.size() != 2 || fields[1].empty() || *digitsEnd || milliseconds == 0 ||
                milliseconds > 60000) {
                error = where + "a pause takes one field, milliseconds from 1 to 60000";
                return false;
            }
            Message pause;
            pause.line = lineNumber;
            pause.pauseMilliseconds = static_cast<unsigned>(milliseconds);
            messages.push_back(pause);
            continue;
        }
        if (fields.size() != 4) {
            error = where +
                    "expected 4 tab-separated fields (entry point, sender, target, "
                    "text), found " +
                    std::to_string(fields.size());
            return false;
        }
        Message message;
        message.line = lineNumber;
        if (!KindOfTranscriptWord(fields[0], message.kind)) {
            error = where + "unknown entry point \"" + fields[0] +
                    "\" (channel-to, channel-from, private-to, private-from or pause)";
            return false;
        }
        Argument* arguments[] = {&message.sender, &message.target, &message.text};
        const char* names[] = {"sender", "target", "text"};
        for (size_t i = 0; i < 3; ++i) {
            std::string reason;
            if (!DecodeArgument(fields[i + 1], *arguments[i], reason)) {
                error = where;
                error.append(names[i]).append(": ").append(reason);
                return false;
            }
        }
        messages.push_back(message);
    }
    return true;
}

void StretchTexts(std::vector<Message>& messages, size_t size, unsigned line) {
    for (Message& message : messages) {
        const bool chosen = line == 0 || message.line == static_cast<int>(line);
        if (!chosen || message.text.isNull || message.text.text.empty())
            continue;
        const std::string text = message.text.text;
        std::string& out = message.text.text;
        out.clear();
        out.reserve(size);
        while (out.size() + text.size() <= size)
            out += text;
        out.append(text, 0, size - out.size());
    }
}

bool ReadTranscriptFile(const std::wstring& path, std::string& content) {
    std::FILE* file = ::_wfopen(path.c_str(), L"rb");
    if (!file)
        return false;
    content.clear();
    char buffer[65536];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, read);
    const bool whole = std::ferror(file) == 0;
    std::fclose(file);
    return whole;
}

} // namespace replay
