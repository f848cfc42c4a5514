#include "tools/json_lines/json_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using jsonl::JsonRecord;

TEST(JsonRecord, EscapesWhatJsonStringsCannotHold) {
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\x00\x01\n\x1F\x7F", 5), "\"\\u0000\\u0001\\u000a\\u001f\\u007f\""},
        // UTF-8 goes through as it is, and so do bytes that are none.
        {"\xC3\xA9\xE2\x82\xAC \xFF", "\"\xC3\xA9\xE2\x82\xAC \xFF\""},
        {"</script>&", "\"</script>&\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonl::JsonString(c.text.data(), c.text.size()), c.json) << c.json;
}

TEST(JsonRecord, WritesNumbersAndHresultsAsProgramsReadThem) {
    EXPECT_EQ(jsonl::FormatDouble(0.1), "0.10000000000000001");
    EXPECT_EQ(jsonl::FormatDouble(46000.5), "46000.5");
    EXPECT_EQ(jsonl::FormatDouble(std::nan("")), "null");
    EXPECT_EQ(jsonl::FormatDouble(HUGE_VAL), "null");
    // E_OUTOFMEMORY is negative as a long, whatever the width of a long.
    EXPECT_EQ(jsonl::HexHresult(-2147024882L), "0x8007000E");
    EXPECT_EQ(jsonl::HexHresult(0), "0x00000000");
}

#ifndef _WIN32
// On Windows the line also carries the process and thread ids.
TEST(JsonRecord, WritesOneLineForProgramsAndOneForPeople) {
    JsonRecord record("sample");
    record.Text("text", "a \"b\"")
        .Text("none", static_cast<const char*>(nullptr))
        .Text("owned", std::string("c"))
        .Number("ratio", 1.5)
        .Integer("count", -3)
        .Boolean("ok", true)
        .Hresult("hr", -2147024882L)
        .Raw("list", "[1,2]");
    EXPECT_EQ(record.Line(), "{\"kind\":\"sample\",\"text\":\"a \\\"b\\\"\",\"none\":null,"
                             "\"owned\":\"c\",\"ratio\":1.5,\"count\":-3,\"ok\":true,"
                             "\"hr\":\"0x8007000E\",\"list\":[1,2]}\n");
    EXPECT_EQ(record.Summary(), "sample: text a \"b\", none null, owned c, ratio 1.5, count -3, "
                                "ok yes, hr 0x8007000E, list [1,2]\n");
}
#endif

} // namespace
