// What every COM object of the stand-ins shares: a reference count, an
// answer to QueryInterface over the interfaces it lists, and, for the
// platform's interfaces, an IDispatch that only says it is not implemented:
// the plug-in calls the methods after IDispatch's seven through the table,
// never by name.
#pragma once

#include "tarnidx/owners/owners.h"

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <tuple>
#include <type_traits>

namespace standin {

template <typename Interface, typename = void> struct has_own_iid : std::false_type {};
template <typename Interface>
struct has_own_iid<Interface, std::void_t<decltype(Interface::iid)>> : std::true_type {};

// Interfaces: the first is what IUnknown and IDispatch are answered with.
// One without an interface id of its own is handed out, never asked for.
template <typename... Interfaces> class com_object : public Interfaces... {
  public:
    com_object() = default;
    com_object(const com_object&) = delete;
    com_object& operator=(const com_object&) = delete;
    virtual ~com_object() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const HRESULT refusal = RefuseInterface(iid);
        if (FAILED(refusal))
            return refusal;
        void* found = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || (kDispatch && IsEqualIID(iid, IID_IDispatch)))
            found = static_cast<First*>(this);
        ((found = found ? found : Matching<Interfaces>(iid)), ...);
        if (!found)
            return E_NOINTERFACE;
        *out = found;
        AddRef();
        return S_OK;
    }
    virtual ULONG STDMETHODCALLTYPE AddRef() {
        return static_cast<ULONG>(::InterlockedIncrement(&references_));
    }
    virtual ULONG STDMETHODCALLTYPE Release() {
        const LONG left = ::InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) {
        return E_NOTIMPL;
    }

  protected:
    // A failure to answer with instead of the interface, such as an injected
    // fault; S_OK to answer as usual.
    virtual HRESULT RefuseInterface(REFIID) { return S_OK; }

  private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    static constexpr bool kDispatch = (std::is_base_of_v<IDispatch, Interfaces> || ...);

    template <typename Interface> void* Matching(REFIID iid) {
        if constexpr (has_own_iid<Interface>::value || std::is_same_v<Interface, IClassFactory>) {
            if (IsEqualIID(iid, tarnidx::iid_of<Interface>()))
                return static_cast<Interface*>(this);
        }
        return nullptr;
    }

    LONG references_ = 1;
};

} // namespace standin
