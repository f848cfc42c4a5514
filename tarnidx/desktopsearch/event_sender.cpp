#include "tarnidx/desktopsearch/event_sender.h"

#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/desktopsearch/registration.h"
#include "tarnidx/owners.h"

namespace tarnidx {
namespace {

constexpr wchar_t kImSchemaName[] = L"Google.Desktop.IM";
constexpr char kHtmlFormat[] = "text/html";

enum CodePageRule : LONG {
    kCodePageRuleUndecided = 0,
    kCodePageRuleThreadAnsi = 1, // NT 5 and later know CP_THREAD_ACP
    kCodePageRuleLocaleAnsi = 2, // older systems: ask the thread's locale
};

// Decided once per process; threads that race here all store the same rule.
volatile LONG g_codePageRule = kCodePageRuleUndecided;

LONG DecideCodePageRule() {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (::GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
        version.dwMajorVersion >= 5)
        return kCodePageRuleThreadAnsi;
    return kCodePageRuleLocaleAnsi;
}

UINT LocaleAnsiCodePage() {
    char digits[7] = {};
    if (::GetLocaleInfoA(::GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits, sizeof(digits)) >
        0) {
        UINT codePage = 0;
        for (const char* digit = digits; *digit >= '0' && *digit <= '9'; ++digit)
            codePage = codePage * 10 + static_cast<UINT>(*digit - '0');
        if (codePage != 0)
            return codePage;
    }
    return ::GetACP();
}

// The host hands over text in the ANSI code page of its calling thread.
UINT ConversionCodePage() {
    LONG rule = g_codePageRule;
    if (rule == kCodePageRuleUndecided) {
        rule = DecideCodePageRule();
        ::InterlockedExchange(&g_codePageRule, rule);
    }
    return rule == kCodePageRuleThreadAnsi ? CP_THREAD_ACP : LocaleAnsiCodePage();
}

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
