// A stand-in for the desktop search platform: an in-process COM server with
// the registrar, registration object, event factory and event that the
// plug-in talks to. It keeps the component's registration in the registry,
// refuses events for a component that has not registered, and logs every
// call that matters as one JSON line (standin_log.h).
//
// It checks what it is given more strictly than it needs to, so that a fault
// of the plug-in shows in the log as a refusal rather than passing unseen.
#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/owners.h"
#include "tools/standins/com_object.h"
#include "tools/standins/server/standin_lock.h"
#include "tools/standins/server/standin_log.h"
#include "tools/standins/server/standin_settings.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace standin {

namespace {

LONG g_liveObjects = 0;
LONG g_serverLocks = 0;

const wchar_t kImSchema[] = L"Google.Desktop.IM";
const wchar_t kIndexingRegistrationType[] = L"GoogleDesktop.IndexingRegistration";

std::wstring FromBstr(BSTR text) {
    return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
}

// The platform knows components only by the 38-character form that
// StringFromGUID2 writes: braces, upper-case digits.
bool IsRegistryFormGuid(BSTR text) {
    if (!text || ::SysStringLen(text) != 38 || text[0] != L'{')
        return false;
    GUID guid;
    if (FAILED(::CLSIDFromString(text, &guid)))
        return false;
    wchar_t canonical[39];
    ::StringFromGUID2(guid, canonical, 39);
    return std::wcscmp(canonical, text) == 0;
}

bool IsComponentRegistered(const std::wstring& componentGuid) {
    tarnidx::unique_hkey key;
    return ::RegOpenKeyExW(HKEY_CURRENT_USER, RegisteredComponentKey(componentGuid).c_str(), 0,
                           KEY_READ, key.put()) == ERROR_SUCCESS;
}

// The platform's methods must not throw into the caller; a log line that
// cannot be built for want of memory turns into E_OUTOFMEMORY.
template <typename Body> HRESULT Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

void LogFault(const char* call, HRESULT hr) {
    AppendToLog(JsonRecord("fault").Text("call", call).Hresult("hr", hr));
}

// Every object of the server counts itself, so that the server knows when
// it may be unloaded and the replay host can see what the plug-in still holds.
struct LiveObject {
    LiveObject() { ::InterlockedIncrement(&g_liveObjects); }
    LiveObject(const LiveObject&) = delete;
    LiveObject& operator=(const LiveObject&) = delete;
    ~LiveObject() { ::InterlockedDecrement(&g_liveObjects); }
};

class Event final : public com_object<tarnidx::IDesktopSearchEvent> {
  public:
    Event(std::wstring component, std::wstring schema)
        : component_(std::move(component)), schema_(std::move(schema)) {}
    ~Event() override {
        if (!submitted_)
            Guarded([&] {
                AppendToLog(Describe("discarded"));
                return S_OK;
            });
    }

    HRESULT STDMETHODCALLTYPE SetEventProperty(BSTR name, VARIANT value) override {
        return Guarded([&]() -> HRESULT {
            std::wstring propertyName = FromBstr(name);
            HRESULT fault = InjectedFault((L"SetEventProperty." + propertyName).c_str());
            if (SUCCEEDED(fault))
                fault = InjectedFault(L"SetEventProperty");
            if (FAILED(fault)) {
                AppendToLog(JsonRecord("fault")
                                .Text("call", "SetEventProperty")
                                .Bstr("name", name)
                                .Hresult("hr", fault));
                return fault;
            }
            if (submitted_)
                return E_UNEXPECTED;
            if (!name || propertyName.empty())
                return E_INVALIDARG;
            // The value is the caller's: read it, never clear it.
            std::string json = JsonVariant(value);
            properties_ += properties_.empty() ? "[" : ",";
            properties_ += "{\"name\":" + JsonString(propertyName.data(), propertyName.size()) +
                           "," + json.substr(1);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SubmitEvent(long flags) override {
        return Guarded([&]() -> HRESULT {
            HRESULT fault = InjectedFault(L"SubmitEvent");
            if (FAILED(fault)) {
                LogFault("SubmitEvent", fault);
                return fault;
            }
            if (submitted_)
                return E_UNEXPECTED;
            submitted_ = true;
            flags_ = flags;
            AppendToLog(Describe("event"));
            return S_OK;
        });
    }

  protected:
    HRESULT RefuseInterface(REFIID iid) override {
        if (!IsEqualIID(iid, tarnidx::IDesktopSearchEvent::iid))
            return S_OK;
        return Guarded([&]() -> HRESULT {
            HRESULT fault = InjectedFault(L"QueryEventInterface");
            if (FAILED(fault))
                LogFault("QueryEventInterface", fault);
            return fault;
        });
    }

  private:
    JsonRecord Describe(const char* kind) const {
        JsonRecord record(kind);
        record.Text("component", component_).Text("schema", schema_);
        if (submitted_)
            record.Integer("flags", flags_);
        record.Raw("properties", properties_.empty() ? std::string("[]") : properties_ + "]");
        return record;
    }

    LiveObject live_;
    std::wstring component_;
    std::wstring schema_;
    std::string properties_; // JSON array so far, without its closing bracket
    bool submitted_ = false;
    long flags_ = 0;
};

class EventFactory final : public com_object<tarnidx::IDesktopSearchEventFactory> {
  public:
    HRESULT STDMETHODCALLTYPE MakeEvent(BSTR componentGuid, BSTR schemaName,
                                        IDispatch** event) override {
        return Guarded([&]() -> HRESULT {
            if (!event)
                return E_POINTER;
            *event = nullptr;
            const std::wstring component = FromBstr(componentGuid);
            HRESULT hr = InjectedFault(L"MakeEvent");
            if (SUCCEEDED(hr) && (!IsRegistryFormGuid(componentGuid) || !schemaName ||
                                  std::wcscmp(schemaName, kImSchema) != 0))
                hr = E_INVALIDARG;
            if (SUCCEEDED(hr) && !IsComponentRegistered(component))
                hr = tarnidx::kComponentNotRegistered;
            if (FAILED(hr)) {
                AppendToLog(JsonRecord("refusal")
                                .Text("call", "MakeEvent")
                                .Hresult("hr", hr)
                                .Bstr("component", componentGuid)
                                .Bstr("schema", schemaName));
                return hr;
            }
            *event = new Event(component, FromBstr(schemaName));
            return S_OK;
        });
    }

  private:
    LiveObject live_;
};

class Registrar;

class Registration final : public com_object<tarnidx::IDesktopSearchRegistration> {
  public:
    explicit Registration(Registrar* owner);
    ~Registration() override;
    HRESULT STDMETHODCALLTYPE EnableIndexing(void* reserved) override;

  private:
    LiveObject live_;
    tarnidx::com_ptr<Registrar> owner_;
};

// One registration runs on one registrar: StartRegistration, then
// QueryRegistrationObject and EnableIndexing on what it hands out, then
// CompleteRegistration, which is when the platform remembers the component.
class Registrar final : public com_object<tarnidx::IDesktopSearchRegistrar> {
  public:
    HRESULT STDMETHODCALLTYPE StartRegistration(BSTR componentGuid, VARIANT description) override {
        return Guarded([&]() -> HRESULT {
            ScopedLock guard(lock_);
            JsonRecord record("registration");
            record.Text("call", "StartRegistration").Bstr("component", componentGuid);
            LONG lower = 0;
            LONG upper = -1;
            if ((V_VT(&description) & VT_ARRAY) && V_ARRAY(&description) &&
                ::SafeArrayGetDim(V_ARRAY(&description)) == 1) {
                ::SafeArrayGetLBound(V_ARRAY(&description), 1, &lower);
                ::SafeArrayGetUBound(V_ARRAY(&description), 1, &upper);
                record.Integer("lbound", lower).Integer("ubound", upper);
            }
            record.Raw("description", JsonVariant(description));

            HRESULT hr = InjectedFault(L"StartRegistration");
            std::vector<std::pair<std::wstring, std::wstring>> pairs;
            if (SUCCEEDED(hr) && !IsRegistryFormGuid(componentGuid))
                hr = E_INVALIDARG;
            if (SUCCEEDED(hr) && !ReadDescription(description, pairs))
                hr = E_INVALIDARG;
            if (SUCCEEDED(hr)) {
                component_ = FromBstr(componentGuid);
                description_ = std::move(pairs);
                started_ = true;
                indexingEnabled_ = false;
            }
            AppendToLog(record.Hresult("hr", hr));
            return hr;
        });
    }

    HRESULT STDMETHODCALLTYPE QueryRegistrationObject(
        BSTR registrationType, tarnidx::IDesktopSearchRegistration** registration) override {
        return Guarded([&]() -> HRESULT {
            if (registration)
                *registration = nullptr;
            HRESULT hr = InjectedFault(L"QueryRegistrationObject");
            {
                ScopedLock guard(lock_);
                if (SUCCEEDED(hr) && !registration)
                    hr = E_POINTER;
                if (SUCCEEDED(hr) && !started_)
                    hr = E_UNEXPECTED;
                if (SUCCEEDED(hr) &&
                    (!registrationType || std::wcscmp(registrationType, kIndexingRegistrationType)))
                    hr = E_INVALIDARG;
            }
            if (registration)
                *registration = SUCCEEDED(hr) ? new Registration(this) : nullptr;
            AppendToLog(JsonRecord("registration")
                            .Text("call", "QueryRegistrationObject")
                            .Bstr("type", registrationType)
                            .Hresult("hr", hr));
            return hr;
        });
    }

    HRESULT STDMETHODCALLTYPE CompleteRegistration() override {
        return Guarded([&]() -> HRESULT {
            ScopedLock guard(lock_);
            HRESULT hr = InjectedFault(L"CompleteRegistration");
            if (SUCCEEDED(hr) && (!started_ || !indexingEnabled_))
                hr = E_UNEXPECTED;
            if (SUCCEEDED(hr))
                hr = Remember();
            if (SUCCEEDED(hr))
                started_ = false;
            AppendToLog(JsonRecord("registration")
                            .Text("call", "CompleteRegistration")
                            .Text("component", component_)
                            .Hresult("hr", hr));
            return hr;
        });
    }

    HRESULT STDMETHODCALLTYPE RemoveRegistration(BSTR componentGuid) override {
        return Guarded([&]() -> HRESULT {
            HRESULT hr = InjectedFault(L"RemoveRegistration");
            if (SUCCEEDED(hr) && !IsRegistryFormGuid(componentGuid))
                hr = E_INVALIDARG;
            bool wasRegistered = false;
            if (SUCCEEDED(hr)) {
                std::wstring key = RegisteredComponentKey(FromBstr(componentGuid));
                wasRegistered = ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()) == ERROR_SUCCESS;
                hr = wasRegistered ? S_OK : S_FALSE;
            }
            AppendToLog(JsonRecord("registration")
                            .Text("call", "RemoveRegistration")
                            .Bstr("component", componentGuid)
                            .Boolean("was_registered", wasRegistered)
                            .Hresult("hr", hr));
            return hr;
        });
    }

    HRESULT EnableIndexingFor(void* reserved) {
        return Guarded([&]() -> HRESULT {
            HRESULT hr = InjectedFault(L"EnableIndexing");
            if (SUCCEEDED(hr) && reserved)
                hr = E_INVALIDARG;
            if (SUCCEEDED(hr)) {
                ScopedLock guard(lock_);
                indexingEnabled_ = true;
            }
            char pointer[16];
            std::snprintf(pointer, sizeof pointer, "0x%08lX",
                          static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(reserved)));
            AppendToLog(JsonRecord("registration")
                            .Text("call", "EnableIndexing")
                            .Text("reserved", pointer)
                            .Hresult("hr", hr));
            return hr;
        });
    }

  private:
    // The description is name, value, name, value..., all texts.
    static bool ReadDescription(const VARIANT& description,
                                std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
        if (V_VT(&description) != (VT_ARRAY | VT_VARIANT) || !V_ARRAY(&description))
            return false;
        SAFEARRAY* array = V_ARRAY(&description);
        LONG lower = 0;
        LONG upper = -1;
        if (::SafeArrayGetDim(array) != 1 || FAILED(::SafeArrayGetLBound(array, 1, &lower)) ||
            FAILED(::SafeArrayGetUBound(array, 1, &upper)) || (upper - lower + 1) % 2 != 0)
            return false;
        std::vector<std::wstring> texts;
        for (LONG index = lower; index <= upper; ++index) {
            tarnidx::unique_variant element;
            const bool isText = SUCCEEDED(::SafeArrayGetElement(array, &index, element.put())) &&
                                V_VT(&element.get()) == VT_BSTR && V_BSTR(&element.get());
            if (!isText)
                return false;
            texts.push_back(FromBstr(V_BSTR(&element.get())));
        }
        for (size_t i = 0; i + 1 < texts.size(); i += 2)
            pairs.emplace_back(texts[i], texts[i + 1]);
        return true;
    }

    HRESULT Remember() {
        tarnidx::unique_hkey key;
        LONG status = ::RegCreateKeyExW(
            HKEY_CURRENT_USER, RegisteredComponentKey(component_).c_str(), 0, nullptr,
            REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.put(), nullptr);
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(status);
        for (const auto& pair : description_) {
            ::RegSetValueExW(key.get(), pair.first.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(pair.second.c_str()),
                             static_cast<DWORD>((pair.second.size() + 1) * sizeof(wchar_t)));
        }
        return S_OK;
    }

    LiveObject live_;
    CriticalSection lock_;
    std::wstring component_;
    std::vector<std::pair<std::wstring, std::wstring>> description_;
    bool started_ = false;
    bool indexingEnabled_ = false;
};

// The registration keeps its registrar alive: EnableIndexing reports to it.
Registration::Registration(Registrar* owner) {
    owner->AddRef();
    owner_.reset(owner);
}
Registration::~Registration() = default;
HRESULT STDMETHODCALLTYPE Registration::EnableIndexing(void* reserved) {
    return owner_->EnableIndexingFor(reserved);
}

class ClassFactory final : public com_object<IClassFactory> {
  public:
    explicit ClassFactory(const CLSID& clsid) : clsid_(clsid) {}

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
            tarnidx::com_ptr<IUnknown> object(registrar ? static_cast<IUnknown*>(new Registrar)
                                                        : static_cast<IUnknown*>(new EventFactory));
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
