// oleaut32's cache of freed strings, as the configuration asks for it: on by
// default, off with OANOCACHE=1 in the environment, which oleaut32 reads when
// it loads (Wine's only whether it is there: OANOCACHE=0 turns it off too).
// The configuration without the cache is a verdict only if it is really off.
//
// A string freed and another of its length allocated at once share their
// address either way: the heap hands the freed block out again too. So an
// allocation of the block's own size comes between: the size the task
// allocator reports for the string's block, which the allocator of strings
// may have rounded up (Wine's to a multiple of 16 bytes), not the size the
// string needs: a smaller one may go elsewhere, and the string then finds
// its block in the heap by luck. The cache still holds
// the block, so the heap cannot give it out and the next string takes it
// from the cache, every time. Without the cache the heap may give the block
// to that allocation (Wine's always does), or to neither of the two (a heap
// that picks among its free blocks at random): the string gets it only by
// chance, and hardly eight times in a row.
#include "tarnidx/owners/owners.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <initializer_list>
#include <vector>

namespace {

bool CacheOffRequested() {
    return ::GetEnvironmentVariableW(L"OANOCACHE", nullptr, 0) != 0;
}

using unique_task_memory = tarnidx::unique_any<void*, &::CoTaskMemFree>;

// The size of a string's block, as the task allocator, which holds it, says:
// the block starts with the length prefix. 0 when the allocator cannot say.
SIZE_T BlockSizeOf(BSTR string) {
    tarnidx::com_ptr<IMalloc> allocator;
    if (FAILED(::CoGetMalloc(MEMCTX_TASK, allocator.put())))
        return 0;
    const SIZE_T size = allocator->GetSize(reinterpret_cast<char*>(string) - sizeof(DWORD));
    return size == static_cast<SIZE_T>(-1) ? 0 : size;
}

// Whether a freed string of the length came back to the next string of it,
// past an allocation of its block's size in between.
bool FreedStringComesBack(UINT length) {
    // Empties the cache's bucket of the length, which earlier frees may have
    // filled: it holds a few strings each.
    std::vector<tarnidx::unique_bstr> drained(16);
    for (tarnidx::unique_bstr& string : drained)
        string.reset(::SysAllocStringLen(nullptr, length));
    tarnidx::unique_bstr freed(::SysAllocStringLen(nullptr, length));
    const void* const address = freed.get();
    const SIZE_T blockSize = BlockSizeOf(freed.get());
    EXPECT_GE(blockSize, sizeof(DWORD) + (length + 1) * sizeof(OLECHAR))
        << "the allocator gives no size of the string's block";
    freed.reset();
    const unique_task_memory between(::CoTaskMemAlloc(blockSize));
    const tarnidx::unique_bstr next(::SysAllocStringLen(nullptr, length));
    return next.get() == address;
}

bool FreedStringAlwaysComesBack(UINT length) {
    for (int round = 0; round < 8; ++round)
        if (!FreedStringComesBack(length))
            return false;
    return true;
}

TEST(StringCache, IsOnOrOffAsTheEnvironmentAsks) {
    const bool cacheOff = CacheOffRequested();
    for (const UINT length : {5u, 40u, 333u, 3000u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(FreedStringAlwaysComesBack(length), !cacheOff)
            << (cacheOff ? "OANOCACHE is set, yet the cache gave a freed string out again"
                         : "without OANOCACHE, the cache did not give a freed string out again");
    }
}

} // namespace
