// The owners hand what they hold to the platform's own close functions,
// which on 32-bit Windows are __stdcall and return a result: each must be
// called once, with the value held, whatever happens to the owner.
#include "tarnidx/owners/owners.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<int> g_closed;

// Shaped like RegCloseKey: __stdcall, a handle in, a status out. A caller
// that got the convention wrong would leave the stack off by the argument.
LONG WINAPI CloseForTest(int* value) {
    g_closed.push_back(*value);
    return ERROR_SUCCESS;
}

using unique_test = tarnidx::unique_any<int*, &CloseForTest>;

TEST(Owners, CloseEachValueOnceOnEveryPath) {
    g_closed.clear();
    int first = 1;
    int second = 2;
    int third = 3;
    {
        unique_test owner(&first);
        unique_test moved(std::move(owner));
        // The moved-from owner must be empty: that is what is tested here.
        EXPECT_FALSE(owner);  // NOLINT(bugprone-use-after-move)
        moved.reset(&second); // closes the first
        unique_test other(&third);
        other = std::move(moved); // closes the third, takes the second
        int* const kept = unique_test(&first).release();
        EXPECT_EQ(kept, &first);
    } // closes the second
    EXPECT_EQ(g_closed, (std::vector<int>{1, 3, 2}));
}

} // namespace
