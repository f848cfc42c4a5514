// The stand-in's registrar as a local server: COM starts this program when a
// client asks for the registrar and the registration names it. It serves one
// activation (REGCLS_SINGLEUSE: the next client gets a process of its own, so
// none can reach one that is ending) and ends when the last object it made
// is released, or at once when it made none.
//
// It logs its start and its end, with how many of its objects were still
// alive, so that a test can tell that the plug-in released everything it was
// handed through the proxies, and can wait for the process to be gone.
#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/owners/owners.h"
#include "tools/standins/com_object.h"
#include "tools/standins/server/standin_log.h"
#include "tools/standins/server/standin_objects.h"
#include "tools/standins/standin_settings.h"

#include <ole2.h>
#include <windows.h>

namespace standin {
namespace {

// Set when nothing of this server is left for a client to use.
HANDLE g_done = nullptr;

void SignalDone() {
    ::SetEvent(g_done);
}

// Not counted among the live objects: COM holds it while it is registered.
class RegistrarFactory final : public com_object<IClassFactory> {
  public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        const HRESULT hr = Guarded([&]() -> HRESULT {
            if (!out)
                return E_POINTER;
            *out = nullptr;
            if (outer)
                return CLASS_E_NOAGGREGATION;
            const HRESULT fault = InjectedFault(L"CreateRegistrar");
            if (FAILED(fault)) {
                LogFault("CreateRegistrar", fault);
                return fault;
            }
            const tarnidx::com_ptr<IUnknown> registrar(NewRegistrar());
            return registrar->QueryInterface(iid, out);
        });
        // Refused: nothing will come of this activation.
        if (FAILED(hr) && g_liveObjects == 0)
            SignalDone();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// COM starts it within a moment of a client's request; one that no request
// reaches (a client that gave up) does not stay.
constexpr DWORD kLongestWaitForActivation = 30000;

int Serve() {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(init))
        return 1;
    const tarnidx::unique_couninitialize_call com(init);
    const tarnidx::unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_done = done.get();
    g_noObjectsLeft = SignalDone;
    AppendToLog(JsonRecord("local_server").Text("event", "start"));

    const tarnidx::com_ptr<IClassFactory> factory(new RegistrarFactory);
    DWORD cookie = 0;
    const HRESULT registered = ::CoRegisterClassObject(
        tarnidx::kRegistrarClsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie);
    const bool served =
        SUCCEEDED(registered) &&
        ::WaitForSingleObject(done.get(), kLongestWaitForActivation) == WAIT_OBJECT_0;
    if (SUCCEEDED(registered))
        ::CoRevokeClassObject(cookie);
    AppendToLog(JsonRecord("local_server")
                    .Text("event", "exit")
                    .Boolean("served", served)
                    .Integer("live_objects", g_liveObjects)
                    .Hresult("registered", registered));
    return served ? 0 : 1;
}

} // namespace
} // namespace standin

int main() {
    return standin::Serve();
}
