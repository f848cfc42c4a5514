// oleaut32's cache of freed strings, as the configuration asks for it: on by
// default, off with OANOCACHE=1 in the environment, which oleaut32 reads when
// it loads (Wine's only whether it is there: OANOCACHE=0 turns it off too).
// The configuration without the cache is a verdict only if it is really off.
//
// A string freed and another of its length allocated at once share their
// address either way: the heap hands the freed block out again too. So an
// allocation of the block's own size comes between. The cache still holds
// the block, so the heap cannot give it out and the next string takes it
// from the cache; without the cache the heap gives the block to that
// allocation, and the string gets another.
#include <gtest/gtest.h>

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <vector>

namespace {

bool CacheOffRequested() {
    return ::GetEnvironmentVariableW(L"OANOCACHE", nullptr, 0) != 0;
}

// Whether a freed string of the length came back to the next string of it,
// past an allocation of the same size in between.
bool FreedStringComesBack(UINT length) {
    // Empties the cache's bucket of the length, which earlier frees may have
    // filled: it holds a few strings each.
    std::vector<BSTR> drained;
    for (int i = 0; i < 16; ++i)
        drained.push_back(::SysAllocStringLen(nullptr, length));
    BSTR freed = ::SysAllocStringLen(nullptr, length);
    const void* address = freed;
    ::SysFreeString(freed);
    // The length prefix, the characters and the terminator.
    void* between = ::CoTaskMemAlloc(sizeof(DWORD) + (length + 1) * sizeof(OLECHAR));
    BSTR next = ::SysAllocStringLen(nullptr, length);
    const bool cameBack = next == address;
    ::SysFreeString(next);
    ::CoTaskMemFree(between);
    for (BSTR string : drained)
        ::SysFreeString(string);
    return cameBack;
}

TEST(StringCache, IsOnOrOffAsTheEnvironmentAsks) {
    const bool cacheOff = CacheOffRequested();
    for (const UINT length : {5u, 40u, 333u, 3000u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(FreedStringComesBack(length), !cacheOff)
            << (cacheOff ? "OANOCACHE is set, yet the cache gave a freed string out again"
                         : "without OANOCACHE, the cache did not give a freed string out again");
    }
}

} // namespace
