// A stand-in for the desktop search platform: an in-process COM server with
// the registrar, registration object, event factory and event that the
// plug-in talks to. It keeps the component's registration in the registry,
// refuses events for a component that has not registered, and logs every
// call that matters as one JSON line (standin_log.h).
//
// This file is the server: its class factory and exports. The registrar is in
// standin_registrar.cpp, the event factory and events in standin_events.cpp.
//
// It checks what it is given more strictly than it needs to, so that a fault
// of the plug-in shows in the log as a refusal rather than passing unseen.
#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/owners/owners.h"
#include "tools/standins/com_object.h"
#include "tools/standins/server/standin_log.h"
#include "tools/standins/server/standin_objects.h"
#include "tools/standins/standin_settings.h"

namespace standin {
namespace {

LONG g_serverLocks = 0;
// Of the live objects, the class factories: COM holds them, never a client.
LONG g_liveClassFactories = 0;

class ClassFactory final : public com_object<IClassFactory> {
  public:
    explicit ClassFactory(const CLSID& clsid) : clsid_(clsid) {
        ::InterlockedIncrement(&g_liveClassFactories);
    }
    ~ClassFactory() override { ::InterlockedDecrement(&g_liveClassFactories); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        return Guarded([&]() -> HRESULT {
            if (!out)
                return E_POINTER;
            *out = nullptr;
            if (outer)
                return CLASS_E_NOAGGREGATION;
            const bool registrar = IsEqualCLSID(clsid_, tarnidx::kRegistrarClsid);
            const char* call = registrar ? "CreateRegistrar" : "CreateEventFactory";
            HRESULT fault = InjectedFault(registrar ? L"CreateRegistrar" : L"CreateEventFactory");
            if (FAILED(fault)) {
                LogFault(call, fault);
                return fault;
            }
            const tarnidx::com_ptr<IUnknown> object(registrar ? NewRegistrar() : NewEventFactory());
            return object->QueryInterface(iid, out);
        });
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ::InterlockedIncrement(&g_serverLocks);
        else
            ::InterlockedDecrement(&g_serverLocks);
        return S_OK;
    }

  private:
    LiveObject live_;
    CLSID clsid_;
};

} // namespace

} // namespace standin

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        ::DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        // Unloaded while the process goes on (COM freeing an unused server):
        // let go of the log so it can be removed. At process exit the system
        // closes it anyway.
        standin::CloseLog();
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, tarnidx::kRegistrarClsid) &&
        !IsEqualCLSID(clsid, tarnidx::kEventFactoryClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    return standin::Guarded([&]() -> HRESULT {
        const tarnidx::com_ptr<IClassFactory> factory(new standin::ClassFactory(clsid));
        return factory->QueryInterface(iid, out);
    });
}

STDAPI DllCanUnloadNow() {
    return standin::g_liveObjects == 0 && standin::g_serverLocks == 0 ? S_OK : S_FALSE;
}

// How many of the stand-in's objects (class factories included) are alive:
// 0 between two calls of the plug-in, when it released all it took.
extern "C" LONG StandinLiveObjectCount() {
    return standin::g_liveObjects;
}

// How many of those are class factories.
extern "C" LONG StandinLiveClassFactoryCount() {
    return standin::g_liveClassFactories;
}
