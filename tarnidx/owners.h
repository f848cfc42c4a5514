// Scope-bound owners of the Windows and COM resources the library touches.
//
// One generic owner, parameterised by its close function, serves every handle
// and pointer; VARIANT, being a value rather than a handle, has its own. Each
// owner releases what it holds when its scope ends, on the error path too, and
// locals are destroyed in reverse order of declaration, so declaring them in
// the order of acquisition releases them in the reverse order.
//
// Makers come in pairs: the plain one throws hresult_error, the _nothrow one
// returns an empty owner.
#pragma once

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <utility>

namespace tarnidx {

// An exception that carries an HRESULT. Only the entry points catch it.
struct hresult_error {
    HRESULT code;
};

[[noreturn]] inline void throw_hresult(HRESULT code) {
    throw hresult_error{code};
}

template <typename Pointer, void (*Close)(Pointer)> class unique_any {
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
inline void CloseRegKey(HKEY key) {
    ::RegCloseKey(key);
}
inline void FreeBstr(BSTR text) {
    ::SysFreeString(text);
}
inline void DestroySafeArray(SAFEARRAY* array) {
    ::SafeArrayDestroy(array);
}
// The registration array stays locked for its whole life: unlock, and destroy
// only when the unlock worked, since a locked array cannot be destroyed.
inline void DestroyLockedSafeArray(SAFEARRAY* array) {
    if (SUCCEEDED(::SafeArrayUnlock(array)))
        ::SafeArrayDestroy(array);
}
} // namespace details

using unique_hkey = unique_any<HKEY, details::CloseRegKey>;
using unique_bstr = unique_any<BSTR, details::FreeBstr>;
using unique_safearray = unique_any<SAFEARRAY*, details::DestroySafeArray>;
using unique_locked_safearray = unique_any<SAFEARRAY*, details::DestroyLockedSafeArray>;

inline unique_bstr make_bstr_nothrow(const wchar_t* text) noexcept {
    return unique_bstr(::SysAllocString(text));
}
inline unique_bstr make_bstr(const wchar_t* text) {
    unique_bstr result = make_bstr_nothrow(text);
    if (!result)
        throw_hresult(E_OUTOFMEMORY);
    return result;
}

// An 8-bit string, with its terminator, as UTF-16 in the given code page.
inline unique_bstr make_bstr_from_multibyte_nothrow(UINT codePage, const char* text) noexcept {
    const int length = ::MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (length <= 0)
        return unique_bstr();
    // SysAllocStringLen adds the terminator; the conversion writes it too.
    unique_bstr result(::SysAllocStringLen(nullptr, static_cast<UINT>(length - 1)));
    if (!result || ::MultiByteToWideChar(codePage, 0, text, -1, result.get(), length) != length)
        return unique_bstr();
    return result;
}
inline unique_bstr make_bstr_from_multibyte(UINT codePage, const char* text) {
    unique_bstr result = make_bstr_from_multibyte_nothrow(codePage, text);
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

// A VT_BSTR value that takes the string over, or, when there is no string
// because it could not be made, VT_ERROR carrying E_OUTOFMEMORY: a text that
// cannot be had still travels, and the receiver decides what follows.
inline unique_variant make_text_variant(unique_bstr text) noexcept {
    unique_variant value;
    VARIANT* slot = value.put();
    if (!text) {
        slot->vt = VT_ERROR;
        slot->scode = E_OUTOFMEMORY;
        return value;
    }
    slot->vt = VT_BSTR;
    slot->bstrVal = text.release();
    return value;
}

// An interface pointer, released at the end of its scope.
template <typename Interface> class com_ptr {
  public:
    com_ptr() noexcept = default;
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    com_ptr(com_ptr&& other) noexcept : value_(other.release()) {}
    com_ptr& operator=(com_ptr&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~com_ptr() { reset(); }

    Interface* get() const noexcept { return value_; }
    Interface* operator->() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != nullptr; }

    Interface** put() noexcept {
        reset();
        return &value_;
    }
    // For the out parameters typed void** (CoCreateInstance, QueryInterface).
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // Takes ownership of a pointer that already carries a reference.
    void reset(Interface* value = nullptr) noexcept {
        Interface* old = std::exchange(value_, value);
        if (old)
            old->Release();
    }
    Interface* release() noexcept { return std::exchange(value_, nullptr); }

    // QueryInterface; an empty pointer when the object does not give it.
    template <typename Other> com_ptr<Other> try_as(REFIID iid) const noexcept {
        com_ptr<Other> result;
        if (value_)
            value_->QueryInterface(iid, result.put_void());
        return result;
    }
    template <typename Other> com_ptr<Other> as(REFIID iid) const {
        com_ptr<Other> result;
        HRESULT hr = value_ ? value_->QueryInterface(iid, result.put_void()) : E_POINTER;
        if (FAILED(hr))
            throw_hresult(hr);
        if (!result)
            throw_hresult(E_NOINTERFACE);
        return result;
    }

  private:
    Interface* value_ = nullptr;
};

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
