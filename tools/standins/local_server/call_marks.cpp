#include "tools/standins/local_server/call_marks.h"

#include "tarnidx/owners/owners.h"
#include "tools/standins/com_object.h"
#include "tools/standins/server/standin_lock.h"

#include <objidl.h>
#include <ole2.h>

#include <string>
#include <utility>
#include <vector>

namespace standin {
namespace {

// The extent of a call that carries the client's process id.
constexpr GUID kClientMarkExtent = {
    0x6c1d7f0e, 0x52a3, 0x4b8e, {0x9d, 0x17, 0x3e, 0x80, 0xa4, 0x5b, 0xc2, 0x61}};

// Extents come in multiples of 8 bytes.
struct ClientMark {
    DWORD processId;
    DWORD unused;
};

std::wstring CountName(DWORD processId) {
    return L"Local\\TarnidxStandinObjectsOfProcess" + std::to_wstring(processId);
}

inline void UnmapView(void* view) {
    ::UnmapViewOfFile(view);
}
using unique_view = tarnidx::unique_any<void*, &UnmapView>;

// A process's counts, made by whichever side comes first, zeroed.
struct SharedCount {
    DWORD processId = 0;
    tarnidx::unique_handle mapping;
    unique_view view;
    ClientObjects* Objects() const { return static_cast<ClientObjects*>(view.get()); }
};

bool OpenCount(DWORD processId, SharedCount& shared) {
    shared.processId = processId;
    shared.mapping.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              sizeof(ClientObjects), CountName(processId).c_str()));
    if (!shared.mapping)
        return false;
    shared.view.reset(
        ::MapViewOfFile(shared.mapping.get(), FILE_MAP_WRITE, 0, 0, sizeof(ClientObjects)));
    return static_cast<bool>(shared.view);
}

// The IID of IChannelHook, which the object base answers QueryInterface with.
struct MarkingHook : IChannelHook {
    static constexpr IID iid = {
        0x1008c4a0, 0x7613, 0x11cf, {0x9a, 0xf1, 0x00, 0x20, 0xaf, 0x6e, 0x72, 0xf4}};
};

// Every method of a hook does nothing but what its side needs; none can fail.
class ChannelHook : public com_object<MarkingHook> {
  public:
    void STDMETHODCALLTYPE ClientGetSize(REFGUID extent, REFIID, ULONG* size) override {
        *size = IsEqualGUID(extent, kClientMarkExtent) && marks_ ? sizeof(ClientMark) : 0;
    }
    void STDMETHODCALLTYPE ClientFillBuffer(REFGUID extent, REFIID, ULONG* size,
                                            void* buffer) override {
        if (!IsEqualGUID(extent, kClientMarkExtent) || !marks_ || *size < sizeof(ClientMark)) {
            *size = 0;
            return;
        }
        const ClientMark mark = {::GetCurrentProcessId(), 0};
        ::CopyMemory(buffer, &mark, sizeof mark);
        *size = sizeof mark;
    }
    void STDMETHODCALLTYPE ClientNotify(REFGUID, REFIID, ULONG, void*, DWORD, HRESULT) override {}
    void STDMETHODCALLTYPE ServerNotify(REFGUID extent, REFIID, ULONG size, void* buffer,
                                        DWORD) override;
    void STDMETHODCALLTYPE ServerGetSize(REFGUID, REFIID, HRESULT, ULONG* size) override;
    void STDMETHODCALLTYPE ServerFillBuffer(REFGUID, REFIID, ULONG* size, void*, HRESULT) override {
        *size = 0;
    }

    explicit ChannelHook(bool marks) : marks_(marks) {}

  private:
    bool marks_;
};

// The client of the call that runs on this thread of the server; 0 when it
// carried no mark. Set as the call arrives, cleared as its answer goes.
thread_local DWORD t_client = 0;

void ChannelHook::ServerNotify(REFGUID extent, REFIID, ULONG size, void* buffer, DWORD) {
    if (!IsEqualGUID(extent, kClientMarkExtent))
        return;
    ClientMark mark = {0, 0};
    if (buffer && size >= sizeof mark)
        ::CopyMemory(&mark, buffer, sizeof mark);
    t_client = mark.processId;
}

void ChannelHook::ServerGetSize(REFGUID extent, REFIID, HRESULT, ULONG* size) {
    if (IsEqualGUID(extent, kClientMarkExtent))
        t_client = 0;
    *size = 0;
}

SharedCount g_ownCount;

// The server's counts, one a client it has made objects for, kept until it
// ends.
struct ClientCounts {
    CriticalSection lock;
    std::vector<SharedCount> counts;
};
ClientCounts* g_clientCounts = nullptr;

} // namespace

DWORD ClientOfThisCall() {
    return t_client;
}

void AddToClientCount(DWORD client, LONG change) {
    ScopedLock guard(g_clientCounts->lock);
    const SharedCount* found = nullptr;
    for (const SharedCount& shared : g_clientCounts->counts)
        found = shared.processId == client ? &shared : found;
    if (!found) {
        SharedCount shared;
        if (!OpenCount(client, shared))
            return;
        g_clientCounts->counts.push_back(std::move(shared));
        found = &g_clientCounts->counts.back();
    }
    if (change > 0)
        ::InterlockedExchangeAdd(&found->Objects()->made, change);
    ::InterlockedExchangeAdd(&found->Objects()->alive, change);
}

bool MarkCallsOfThisProcess() {
    if (!OpenCount(::GetCurrentProcessId(), g_ownCount))
        return false;
    const tarnidx::com_ptr<ChannelHook> hook(new ChannelHook(true));
    return SUCCEEDED(::CoRegisterChannelHook(kClientMarkExtent, hook.get()));
}

bool LocalServerObjectsOfThisProcess(ClientObjects& objects) {
    if (!g_ownCount.view)
        return false;
    objects.made = ::InterlockedCompareExchange(&g_ownCount.Objects()->made, 0, 0);
    objects.alive = ::InterlockedCompareExchange(&g_ownCount.Objects()->alive, 0, 0);
    return true;
}

bool ReadCallMarks() {
    // Left to the process's end: an object may go as late as that.
    g_clientCounts = new ClientCounts;
    const tarnidx::com_ptr<ChannelHook> hook(new ChannelHook(false));
    return SUCCEEDED(::CoRegisterChannelHook(kClientMarkExtent, hook.get()));
}

} // namespace standin
