#include "tarnidx/desktopsearch/registration.h"

#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/owners.h"

#include <utility>

namespace tarnidx {
namespace {

// Names and values in turn, as the platform reads the description.
constexpr const wchar_t* kDescriptionTexts[] = {
    L"Title",       L"Tarnwick Indexing Plugin for Google Desktop",
    L"Description", L"Indexes Tarnwick Conversation",
    L"Icon",        L"",
};
constexpr ULONG kDescriptionLength = sizeof(kDescriptionTexts) / sizeof(kDescriptionTexts[0]);

constexpr char kRegistrationTypeName[] = "GoogleDesktop.IndexingRegistration";

HRESULT CreateRegistrar(com_ptr<IDesktopSearchRegistrar>& registrar) {
    return create_instance(kRegistrarClsid, kRegistrarClassContext, registrar);
}

// Six VT_BSTR variants, locked for the array's whole life.
unique_locked_safearray MakeDescriptionArray() {
    SAFEARRAYBOUND bound = {kDescriptionLength, 0};
    unique_safearray created(::SafeArrayCreate(VT_VARIANT, 1, &bound));
    if (!created)
        throw_hresult(E_OUTOFMEMORY);
    throw_if_failed(::SafeArrayLock(created.get()));
    unique_locked_safearray array(created.release());

    auto* const elements = static_cast<VARIANT*>(array.get()->pvData);
    for (LONG index = 0; index < static_cast<LONG>(kDescriptionLength); ++index) {
        unique_variant text = make_text_variant(make_bstr_nothrow(kDescriptionTexts[index]));
        LONG lower = 0;
        LONG upper = -1;
        throw_if_failed(::SafeArrayGetLBound(array.get(), 1, &lower));
        throw_if_failed(::SafeArrayGetUBound(array.get(), 1, &upper));
        if (index >= lower && index <= upper)
            ::VariantCopyInd(&elements[index - lower], text.addressof());
    }
    return array;
}

// The platform gets its own copy of the array; a failed copy travels as the
// copy's HRESULT in a VT_ERROR.
unique_variant DescriptionValue(SAFEARRAY* array) {
    unique_safearray copy;
    const HRESULT hr = ::SafeArrayCopy(array, copy.put());
    if (FAILED(hr))
        return make_error_variant(hr);
    VARTYPE elementType = VT_VARIANT;
    ::SafeArrayGetVartype(array, &elementType);
    return make_array_variant(std::move(copy), elementType);
}

HRESULT StartRegistration(IDesktopSearchRegistrar* registrar, SAFEARRAY* description) {
    const unique_variant value = DescriptionValue(description);
    const unique_bstr componentGuid = MakeComponentGuidString();
    return registrar->StartRegistration(componentGuid.get(), value.get());
}

} // namespace

bool RegisterWithDesktopSearch() {
    com_ptr<IDesktopSearchRegistrar> registrar;
    if (FAILED(CreateRegistrar(registrar)))
        return false;
    const unique_locked_safearray description = MakeDescriptionArray();
    if (FAILED(StartRegistration(registrar.get(), description.get())))
        return false;

    // The type name is ASCII, so every ANSI code page widens it alike.
    com_ptr<IDesktopSearchRegistration> registration;
    const unique_bstr typeName = make_bstr_from_multibyte(CP_ACP, kRegistrationTypeName);
    if (FAILED(registrar->QueryRegistrationObject(typeName.get(), registration.put())) ||
        !registration)
        return false;
    if (FAILED(registration->EnableIndexing(nullptr)))
        return false;
    return SUCCEEDED(registrar->CompleteRegistration());
}

bool UnregisterFromDesktopSearch() {
    com_ptr<IDesktopSearchRegistrar> registrar;
    if (FAILED(CreateRegistrar(registrar)))
        return false;
    const unique_bstr componentGuid = MakeComponentGuidString();
    return SUCCEEDED(registrar->RemoveRegistration(componentGuid.get()));
}

} // namespace tarnidx
