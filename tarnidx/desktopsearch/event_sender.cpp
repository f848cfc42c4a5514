#include "tarnidx/desktopsearch/event_sender.h"

#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/desktopsearch/registration.h"
#include "tarnidx/text/text_conversion.h"
#include "tarnidx/owners/owners.h"

namespace tarnidx {
namespace {

constexpr wchar_t kImSchemaName[] = L"Google.Desktop.IM";
constexpr char kHtmlFormat[] = "text/html";

// A null text goes out as a null string; one that cannot be converted goes
// out as VT_ERROR.
unique_variant TextValue(const char* text) {
    if (text == nullptr)
        return make_null_text_variant();
    return make_text_variant(make_bstr_from_multibyte_nothrow(ConversionCodePage(), text));
}

// The value is made before the name; the name is freed and the value cleared
// as soon as the platform has answered.
HRESULT SetProperty(IDesktopSearchEvent* event, const wchar_t* name, unique_variant value) {
    const unique_bstr propertyName = make_bstr(name);
    return event->SetEventProperty(propertyName.get(), value.get());
}

HRESULT MakeEvent(IDesktopSearchEventFactory* factory, com_ptr<IDispatch>& made) {
    const unique_bstr componentGuid = MakeComponentGuidString();
    const unique_bstr schemaName = make_bstr(kImSchemaName);
    return factory->MakeEvent(componentGuid.get(), schemaName.get(), made.put());
}

} // namespace

void SendImEvent(const char* content, const char* buddyName, const char* title,
                 const char* userName, std::uint32_t conversationId, double time) {
    com_ptr<IDesktopSearchEventFactory> factory;
    if (FAILED(create_instance(kEventFactoryClsid, kEventFactoryClassContext, factory)))
        return;

    com_ptr<IDispatch> made;
    HRESULT hr = MakeEvent(factory.get(), made);
    if (hr == kComponentNotRegistered) {
        // However the registration ends, the retry shows whether it took.
        RegisterWithDesktopSearch();
        hr = MakeEvent(factory.get(), made);
    }
    if (FAILED(hr)) {
        UnregisterFromDesktopSearch();
        return;
    }

    // Only the pointer counts, so QueryInterface's HRESULT is not kept.
    const com_ptr<IDesktopSearchEvent> event = made.try_as<IDesktopSearchEvent>();
    if (!event)
        return;

    if (FAILED(SetProperty(event.get(), L"message_time", make_date_variant(time))))
        return;
    if (FAILED(SetProperty(event.get(), L"format", TextValue(kHtmlFormat))))
        return;
    if (FAILED(SetProperty(event.get(), L"content", TextValue(content))))
        return;
    if (FAILED(SetProperty(event.get(), L"buddy_name", TextValue(buddyName))))
        return;
    if (FAILED(SetProperty(event.get(), L"title", TextValue(title))))
        return;
    if (conversationId != 0 &&
        FAILED(SetProperty(event.get(), L"conversation_id", make_ui4_variant(conversationId))))
        return;
    if (userName != nullptr && FAILED(SetProperty(event.get(), L"user_name", TextValue(userName))))
        return;
    // The last step: whatever it answers, nothing follows.
    event->SubmitEvent(1);
}

} // namespace tarnidx
