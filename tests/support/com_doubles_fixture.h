// The GoogleTest fixture over the doubles: every test runs in a fresh
// single-threaded apartment with the class objects registered, and ends by
// showing that the library let go of every double it was handed.
#pragma once

#include "tests/support/com_doubles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

namespace tarnidx::test {

// Wide texts print as ASCII with \u escapes, so failures read the same
// whatever the console's code page.
inline void PrintTo(const TextArg& arg, std::ostream* out) {
    if (arg.isNull) {
        *out << "(null BSTR)";
        return;
    }
    *out << '"';
    for (wchar_t c : arg.text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            *out << static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            *out << escaped;
        }
    }
    *out << '"';
}

inline void ExpectEverythingReleased() {
    EXPECT_EQ(LiveObjects(), 0) << DescribeLiveObjects();
    EXPECT_EQ(OverReleases(), 0) << "Release called on a double that held no reference";
    for (const CallRecord& call : Calls())
        EXPECT_FALSE(call.afterRelease) << call.method << " called after its double was released";
}

class DoublesFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(doubles_.Ready()) << "CoInitializeEx: 0x" << std::hex << doubles_.InitResult();
    }
    void TearDown() override { ExpectEverythingReleased(); }

    ScopedDoubles doubles_;
};

// The fixture for a test run once for each of a table of cases.
template <typename Case>
class DoublesCaseTest : public DoublesFixture, public ::testing::WithParamInterface<Case> {};

} // namespace tarnidx::test
