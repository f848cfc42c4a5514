// The desktop search platform's COM objects, as far as the plug-in uses them.
//
// The platform ships no declarations we can use, so these are our own: each
// interface starts with the seven methods of IDispatch, and the plug-in calls
// the methods after them through the table, in exactly this order. Each
// declares its interface id beside its methods (iid_of in owners.h).
//
// Failures in this folder: every platform call's HRESULT is read on its own
// line, and the first failure ends the sequence, which returns; nothing is
// undone. The operations return nothing, since their caller could do nothing
// with a failure (the host is told nothing). A value that cannot be made goes
// to the platform as VT_ERROR, for it to refuse. A fixed string or the
// registration array that cannot be made throws hresult_error, which only the
// entry points catch. An HRESULT that is not looked at says why beside it.
#pragma once

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include "tarnidx/owners/owners.h"

namespace tarnidx {

// {AC129136-EB1C-4FFF-B0A2-6D6761BE4138}
inline constexpr CLSID kRegistrarClsid = {
    0xAC129136, 0xEB1C, 0x4FFF, {0xB0, 0xA2, 0x6D, 0x67, 0x61, 0xBE, 0x41, 0x38}};
// {579822B3-44CD-4786-83E0-AE32BCB9E6B1}
inline constexpr CLSID kEventFactoryClsid = {
    0x579822B3, 0x44CD, 0x4786, {0x83, 0xE0, 0xAE, 0x32, 0xBC, 0xB9, 0xE6, 0xB1}};

// The plug-in's identity towards the platform:
// {5E7A1C3D-8B42-4F96-A0D1-2C6B9E4F7A18}
inline constexpr GUID kComponentGuid = {
    0x5E7A1C3D, 0x8B42, 0x4F96, {0xA0, 0xD1, 0x2C, 0x6B, 0x9E, 0x4F, 0x7A, 0x18}};

inline constexpr DWORD kRegistrarClassContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER; // 0x7
inline constexpr DWORD kEventFactoryClassContext =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER; // 0x3

// MakeEvent's answer for a component the platform does not know.
inline constexpr HRESULT kComponentNotRegistered = static_cast<HRESULT>(0x80040002L);

// Handed out by the registrar; used as it comes, without QueryInterface, and
// so without an interface id of its own.
struct IDesktopSearchRegistration : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE EnableIndexing(void* reserved) = 0;
};

struct IDesktopSearchRegistrar : public IDispatch {
    // {B7BC8A9B-DC73-42D4-AB7D-17178619C8E4}
    static constexpr IID iid = {
        0xB7BC8A9B, 0xDC73, 0x42D4, {0xAB, 0x7D, 0x17, 0x17, 0x86, 0x19, 0xC8, 0xE4}};
    virtual HRESULT STDMETHODCALLTYPE StartRegistration(BSTR componentGuid,
                                                        VARIANT description) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    QueryRegistrationObject(BSTR registrationType, IDesktopSearchRegistration** registration) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompleteRegistration() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveRegistration(BSTR componentGuid) = 0;
};

struct IDesktopSearchEvent : public IDispatch {
    // {BDAC0047-4759-43A1-BA04-B148E1679E87}
    static constexpr IID iid = {
        0xBDAC0047, 0x4759, 0x43A1, {0xBA, 0x04, 0xB1, 0x48, 0xE1, 0x67, 0x9E, 0x87}};
    virtual HRESULT STDMETHODCALLTYPE SetEventProperty(BSTR name, VARIANT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SubmitEvent(long flags) = 0;
};

struct IDesktopSearchEventFactory : public IDispatch {
    // {A79E51C6-DB2D-4A44-848E-A8EBB22E5337}
    static constexpr IID iid = {
        0xA79E51C6, 0xDB2D, 0x4A44, {0x84, 0x8E, 0xA8, 0xEB, 0xB2, 0x2E, 0x53, 0x37}};
    // The new object is asked for IDesktopSearchEvent afterwards.
    virtual HRESULT STDMETHODCALLTYPE MakeEvent(BSTR componentGuid, BSTR schemaName,
                                                IDispatch** event) = 0;
};

// The component GUID in registry form, 38 characters with braces, as the
// platform expects it in every call that names the component.
inline unique_bstr MakeComponentGuidString() {
    wchar_t text[39] = {};
    // Its result, the length written, is not looked at: 39 characters always
    // hold a GUID and its terminator.
    ::StringFromGUID2(kComponentGuid, text, 39);
    return make_bstr(text);
}

} // namespace tarnidx
