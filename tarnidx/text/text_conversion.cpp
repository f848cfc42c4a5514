#include "tarnidx/text/text_conversion.h"

namespace tarnidx {
namespace {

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

} // namespace

UINT ConversionCodePage() {
    LONG rule = g_codePageRule;
    if (rule == kCodePageRuleUndecided) {
        rule = DecideCodePageRule();
        ::InterlockedExchange(&g_codePageRule, rule);
    }
    return rule == kCodePageRuleThreadAnsi ? CP_THREAD_ACP : LocaleAnsiCodePage();
}

} // namespace tarnidx
