// Just enough JSON to read the stand-in server's log and the replay host's
// report: one value a line, objects keeping their keys in order.
#pragma once

#include <algorithm>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace tarnidx::test {

struct JsonValue {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text; // strings as UTF-8; numbers also as written
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    bool IsNull() const { return type == Type::Null; }
    // The member called key, or a null value when there is none.
    const JsonValue& operator[](const std::string& key) const {
        static const JsonValue missing;
        for (const auto& member : members)
            if (member.first == key)
                return member.second;
        return missing;
    }
    bool Has(const std::string& key) const {
        return std::any_of(members.begin(), members.end(),
                           [&](const auto& member) { return member.first == key; });
    }
};

class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    // The one value the text holds; throws std::runtime_error for anything else.
    JsonValue ReadDocument();

  private:
    [[noreturn]] void Fail(const std::string& why) const;
    void SkipSpace();
    char Peek();
    void Expect(const char* word);
    unsigned long ReadHex4();
    std::string ReadString();
    // The items of an array or the members of an object, up to the closing
    // bracket, each read by readItem.
    void ReadSequence(char close, const std::function<void()>& readItem);
    JsonValue ReadValue();

    const std::string& text_;
    size_t position_ = 0;
};

// Every value of a JSON-lines stream in turn, blank lines skipped; throws
// std::runtime_error at a line that is not one value.
void ForEachJsonLine(std::istream& lines, const std::function<void(const JsonValue&)>& visit);

} // namespace tarnidx::test
