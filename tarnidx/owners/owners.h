// Scope-bound owners of the Windows and COM resources the library touches.
//
// One generic owner, parameterised by its close function, serves every handle
// and pointer; VARIANT, being a value rather than a handle, has its own. Each
// owner releases what it holds when its scope ends, on the error path too, and
// locals are destroyed in reverse order of declaration, so declaring them in
// the order of acquisition releases them in the reverse order.
//
// Failures: makers come in pairs, the plain one throws hresult_error and the
// _nothrow one returns an empty owner; the value makers give VT_ERROR for a
// value that cannot be had. A close function's result is not looked at: an
// owner releases at the end of a scope, where nothing is left to do about a
// failure.
#pragma once

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <type_traits>
#include <utility>

namespace tarnidx {

// An exception that carries an HRESULT. Only the entry points catch it.
struct hresult_error {
    HRESULT code;
};

[[noreturn]] inline void throw_hresult(HRESULT code) {
    throw hresult_error{code};
}

inline void throw_if_failed(HRESULT hr) {
    if (FAILED(hr))
        throw_hresult(hr);
}

// Owns a Pointer and hands it to Close at the end of its scope. Close is the
// platform's own function (RegCloseKey, SysFreeString...), whatever its
// calling convention and result.
template <typename Pointer, auto Close> class unique_any {
  public:
    unique_any() noexcept = default;
    explicit unique_any(Pointer value) noexcept : value_(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_any() { reset(); }

    Pointer get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Pointer{}; }

    // Closes what is held and returns the slot, for out parameters.
    Pointer* put() noexcept {
        reset();
        return &value_;
    }
    void reset(Pointer value = Pointer{}) noexcept {
        Pointer old = std::exchange(value_, value);
        if (old != Pointer{})
            Close(old);
    }
    Pointer release() noexcept { return std::exchange(value_, Pointer{}); }

  private:
    Pointer value_{};
};

namespace details {
template <typename Interface> void ReleaseInterface(Interface* pointer) {
    pointer->Release();
}
} // namespace details

using unique_hkey = unique_any<HKEY, &::RegCloseKey>;
using unique_bstr = unique_any<BSTR, &::SysFreeString>;
using unique_safearray = unique_any<SAFEARRAY*, &::SafeArrayDestroy>;
// A lock taken on an array that a unique_safearray declared before it holds:
// the array is unlocked before it is destroyed, since a locked one cannot be.
using unique_safearray_lock = unique_any<SAFEARRAY*, &::SafeArrayUnlock>;
// Handles that CloseHandle closes. Functions that answer INVALID_HANDLE_VALUE
// for a failure (CreateFile) go through handle_or_null.
using unique_handle = unique_any<HANDLE, &::CloseHandle>;
using unique_hmodule = unique_any<HMODULE, &::FreeLibrary>;

inline HANDLE handle_or_null(HANDLE handle) noexcept {
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

inline unique_bstr make_bstr_nothrow(const wchar_t* text) noexcept {
    return unique_bstr(::SysAllocString(text));
}
inline unique_bstr make_bstr(const wchar_t* text) {
    unique_bstr result = make_bstr_nothrow(text);
    if (!result)
        throw_hresult(E_OUTOFMEMORY);
    return result;
}

// A VARIANT that is cleared, with whatever it owns, at the end of its scope.
class unique_variant {
  public:
    unique_variant() noexcept { ::VariantInit(&value_); }
    unique_variant(const unique_variant&) = delete;
    unique_variant& operator=(const unique_variant&) = delete;
    unique_variant(unique_variant&& other) noexcept : value_(other.release()) {}
    unique_variant& operator=(unique_variant&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = other.release();
        }
        return *this;
    }
    ~unique_variant() { reset(); }

    const VARIANT& get() const noexcept { return value_; }
    // The OLE functions that only read a VARIANT still take it non-const.
    VARIANT* addressof() noexcept { return &value_; }
    VARIANT* put() noexcept {
        reset();
        return &value_;
    }
    void reset() noexcept {
        ::VariantClear(&value_);
        ::VariantInit(&value_);
    }
    VARIANT release() noexcept {
        VARIANT out = value_;
        ::VariantInit(&value_);
        return out;
    }

  private:
    VARIANT value_;
};

// The values the library hands to the platform, each made in one place.

// A VARIANT of the type, whose value fill sets.
template <typename Fill> unique_variant make_variant_of(VARTYPE type, Fill fill) noexcept {
    unique_variant value;
    VARIANT* slot = value.put();
    slot->vt = type;
    fill(*slot);
    return value;
}

// VT_ERROR carrying a failure: a value that cannot be had still travels, and
// the receiver decides what follows.
inline unique_variant make_error_variant(HRESULT code) noexcept {
    return make_variant_of(VT_ERROR, [code](VARIANT& slot) { slot.scode = code; });
}

// A VT_BSTR value that takes the string over, or, when there is no string
// because it could not be made, VT_ERROR carrying E_OUTOFMEMORY.
inline unique_variant make_text_variant(unique_bstr text) noexcept {
    if (!text)
        return make_error_variant(E_OUTOFMEMORY);
    return make_variant_of(VT_BSTR, [&text](VARIANT& slot) { slot.bstrVal = text.release(); });
}

// VT_BSTR holding a null string: what a text that is not there goes out as.
inline unique_variant make_null_text_variant() noexcept {
    return make_variant_of(VT_BSTR, [](VARIANT& slot) { slot.bstrVal = nullptr; });
}

inline unique_variant make_date_variant(double date) noexcept {
    return make_variant_of(VT_DATE, [date](VARIANT& slot) { slot.date = date; });
}

inline unique_variant make_ui4_variant(ULONG number) noexcept {
    return make_variant_of(VT_UI4, [number](VARIANT& slot) { slot.ulVal = number; });
}

// The interface id that goes with an interface: the system's for its own,
// and for ours the one each declares beside its methods (Interface::iid). An
// interface without one cannot be asked for, and does not compile.
template <typename Interface> const IID& iid_of() noexcept {
    if constexpr (std::is_same_v<Interface, IUnknown>)
        return IID_IUnknown;
    else if constexpr (std::is_same_v<Interface, IDispatch>)
        return IID_IDispatch;
    else if constexpr (std::is_same_v<Interface, IClassFactory>)
        return IID_IClassFactory;
    else
        return Interface::iid;
}

// An interface pointer, released at the end of its scope.
template <typename Interface>
class com_ptr : public unique_any<Interface*, &details::ReleaseInterface<Interface>> {
  public:
    using unique_any<Interface*, &details::ReleaseInterface<Interface>>::unique_any;

    Interface* operator->() const noexcept { return this->get(); }

    // QueryInterface; an empty pointer when the object does not give it. Its
    // HRESULT is not kept: the pointer that it leaves says the same.
    template <typename Other> com_ptr<Other> try_as() const noexcept {
        com_ptr<Other> result;
        if (this->get())
            this->get()->QueryInterface(iid_of<Other>(), reinterpret_cast<void**>(result.put()));
        return result;
    }
};

// CoCreateInstance for the interface the owner holds, with that interface's id.
template <typename Interface>
HRESULT create_instance(REFCLSID clsid, DWORD context, com_ptr<Interface>& made) noexcept {
    return ::CoCreateInstance(clsid, nullptr, context, iid_of<Interface>(),
                              reinterpret_cast<void**>(made.put()));
}

// Balances a CoInitialize that succeeded, and only such a one, when the scope
// ends; a thread in another apartment keeps its own COM state untouched.
class unique_couninitialize_call {
  public:
    explicit unique_couninitialize_call(HRESULT initResult) noexcept
        : initialised_(SUCCEEDED(initResult)) {}
    unique_couninitialize_call(const unique_couninitialize_call&) = delete;
    unique_couninitialize_call& operator=(const unique_couninitialize_call&) = delete;
    ~unique_couninitialize_call() {
        if (initialised_)
            ::CoUninitialize();
    }

  private:
    bool initialised_;
};

// A single-threaded apartment for the current scope.
inline unique_couninitialize_call CoInitializeForScope() noexcept {
    return unique_couninitialize_call(::CoInitialize(nullptr));
}

} // namespace tarnidx
