// What one message costs the host's thread: the wall time of one call of an
// exported entry point of tarnidx.dll, against the same platform calls made
// bare, with fixed strings, in the same process and the same run. The
// difference is what the plug-in adds: the formatting, the composition, the
// text conversion and its owners.
//
// Runs under Wine against the stand-in desktop search, which must be
// registered in the prefix (tools/call_benchmark/run.sh does that).
#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/text/text_conversion.h"
#include "tarnidx/host/conversation_store.h"
#include "tarnidx/host/entry_points.h"
#include "tarnidx/host/indexed_event.h"
#include "tarnidx/owners/owners.h"
#include "tools/command_line/command_line.h"
#include "tools/replay/transcript.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace tarnidx;

namespace {

constexpr double kNow = 46000.5;

// One measured message, a channel's: its name in the report, and the call.
struct Measured {
    const char* name;
    replay::Message message;
};

// The bare sequence's fixed strings, made once: what the entry point sends.
struct FixedEvent {
    std::wstring content;
    std::wstring channel;
    // The same two as the host's 8-bit text, for the bare sequence that
    // converts them as every call must.
    std::string content8;
    std::string channel8;
    std::wstring timeValueName;
    std::wstring idValueName;
};

std::wstring Widen(const std::string& text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length - 1 : 0), L'\0');
    if (length > 1)
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
    return wide;
}

// Every few bytes a formatting code, and the characters HTML escapes.
std::string DenseFormattedText(size_t size) {
    static const char* const pieces[] = {"\x02", "ab",
                                         // A hex escape takes every hex digit after it.
                                         // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
                                         "\x03"
                                         "4,12",
                                         "c&d", "\x1F", "<e>", "\x16", "f\"g", "\x0F", "hi",
                                         "\x03"
                                         "7",
                                         " jk"};
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += pieces[i % (sizeof(pieces) / sizeof(pieces[0]))];
    text.resize(size);
    return text;
}

// Words and spaces, with none of the bytes the converters act on.
std::string PlainText(size_t size) {
    static const char kWords[] = "the quick brown fox jumps over the lazy dog, again ";
    std::string text;
    while (text.size() < size)
        text += kWords;
    text.resize(size);
    return text;
}

FixedEvent FixedEventFor(const replay::Message& message) {
    const EventText event =
        MakeEventText(message.kind, message.sender.text, message.target.text, message.text.text);
    FixedEvent fixed;
    fixed.content = Widen(event.content);
    fixed.channel = Widen(event.conversationKey);
    fixed.content8 = event.content;
    fixed.channel8 = event.conversationKey;
    fixed.timeValueName = Widen(event.conversationKey + "_Time");
    fixed.idValueName = Widen(event.conversationKey + "_ID");
    return fixed;
}

HRESULT SetBareProperty(IDesktopSearchEvent* event, const wchar_t* name, unique_variant value) {
    const unique_bstr nameString = make_bstr_nothrow(name);
    return event->SetEventProperty(nameString.get(), value.get());
}

unique_variant BareText(const std::wstring& text) {
    return make_text_variant(
        unique_bstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))));
}

// What no plug-in can save: the text conversion of the host's 8-bit string,
// one MultiByteToWideChar into a string of its length.
unique_variant BareConvertedText(const std::string& text) {
    return make_text_variant(make_bstr_from_multibyte_nothrow(CP_THREAD_ACP, text.c_str()));
}

// The platform calls one message needs at the least, written straight with
// fixed strings: the owners add no platform call, so what is measured here is
// the platform alone.
void BareSequence(const FixedEvent& fixed, bool converting) {
    {
        unique_hkey key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kStoreKeyPath, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr) == ERROR_SUCCESS) {
            double time = 0;
            DWORD id = 0;
            DWORD type = 0;
            DWORD size = sizeof(time);
            RegQueryValueExW(key.get(), fixed.timeValueName.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(&time), &size);
            size = sizeof(id);
            RegQueryValueExW(key.get(), fixed.idValueName.c_str(), nullptr, &type,
                             reinterpret_cast<BYTE*>(&id), &size);
            id = 0x12345678;
            RegSetValueExW(key.get(), fixed.idValueName.c_str(), 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&id), sizeof(id));
            RegSetValueExW(key.get(), fixed.timeValueName.c_str(), 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(&kNow), sizeof(kNow));
        }
    }

    const unique_couninitialize_call com(CoInitialize(nullptr));
    com_ptr<IDesktopSearchEventFactory> factory;
    if (FAILED(create_instance(kEventFactoryClsid, kEventFactoryClassContext, factory)))
        return;
    com_ptr<IDispatch> made;
    {
        const unique_bstr guid = make_bstr_nothrow(L"{5E7A1C3D-8B42-4F96-A0D1-2C6B9E4F7A18}");
        const unique_bstr schema = make_bstr_nothrow(L"Google.Desktop.IM");
        if (FAILED(factory->MakeEvent(guid.get(), schema.get(), made.put())))
            return;
    }
    const com_ptr<IDesktopSearchEvent> event = made.try_as<IDesktopSearchEvent>();
    if (!event)
        return;
    if (SUCCEEDED(SetBareProperty(event.get(), L"message_time", make_date_variant(kNow))) &&
        SUCCEEDED(SetBareProperty(event.get(), L"format", BareText(L"text/html"))) &&
        SUCCEEDED(SetBareProperty(event.get(), L"content",
                                  converting ? BareConvertedText(fixed.content8)
                                             : BareText(fixed.content))) &&
        SUCCEEDED(SetBareProperty(event.get(), L"buddy_name",
                                  converting ? BareConvertedText(fixed.channel8)
                                             : BareText(fixed.channel))) &&
        SUCCEEDED(SetBareProperty(event.get(), L"title",
                                  converting ? BareConvertedText(fixed.channel8)
                                             : BareText(fixed.channel))) &&
        SUCCEEDED(SetBareProperty(event.get(), L"conversation_id", make_ui4_variant(0x12345678))))
        event->SubmitEvent(1);
}

double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to, LARGE_INTEGER frequency) {
    return 1e6 * static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

double Percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const size_t index = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

struct Figures {
    double median;
    double p10;
    double p90;
};

Figures Summarise(const std::vector<double>& samples) {
    return {Percentile(samples, 0.5), Percentile(samples, 0.1), Percentile(samples, 0.9)};
}

// Entry point and bare sequence take turns, call by call, so that drift in
// the machine's speed hits both alike.
bool Measure(HMODULE dll, const Measured& measured, int calls, double limit) {
    const replay::Message& message = measured.message;
    const char* const exportName = replay::ExportName(message.kind);
    const auto entryPoint = reinterpret_cast<EntryPointFunction>(
        reinterpret_cast<void*>(GetProcAddress(dll, exportName)));
    if (!entryPoint) {
        std::printf("%s: no export %s\n", measured.name, exportName);
        return false;
    }
    const FixedEvent fixed = FixedEventFor(message);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);

    // Warm both paths: DLL loads, the stand-in's first registration, caches.
    for (int i = 0; i < 10; ++i) {
        entryPoint(message.sender.Pointer(), 0, 0, 0, message.target.Pointer(),
                   message.text.Pointer());
        BareSequence(fixed, false);
        BareSequence(fixed, true);
    }

    std::vector<double> entrySamples;
    std::vector<double> bareSamples;
    std::vector<double> convertingSamples;
    for (int i = 0; i < calls; ++i) {
        LARGE_INTEGER start;
        LARGE_INTEGER afterEntry;
        LARGE_INTEGER afterBare;
        LARGE_INTEGER end;
        QueryPerformanceCounter(&start);
        entryPoint(message.sender.Pointer(), 0, 0, 0, message.target.Pointer(),
                   message.text.Pointer());
        QueryPerformanceCounter(&afterEntry);
        BareSequence(fixed, false);
        QueryPerformanceCounter(&afterBare);
        BareSequence(fixed, true);
        QueryPerformanceCounter(&end);
        entrySamples.push_back(Microseconds(start, afterEntry, frequency));
        bareSamples.push_back(Microseconds(afterEntry, afterBare, frequency));
        convertingSamples.push_back(Microseconds(afterBare, end, frequency));
    }
    const Figures entry = Summarise(entrySamples);
    const Figures bare = Summarise(bareSamples);
    const Figures converting = Summarise(convertingSamples);
    const double ratio = entry.median / bare.median;
    // The verdict is against the bare sequence; the one that also converts
    // the texts shows how much of the rest is the platform's conversion.
    std::printf("%-28s %8zu B  entry %9.1f us [%9.1f..%9.1f]  bare %9.1f us [%9.1f..%9.1f]  "
                "ratio %.3f (limit %.2f) %s; bare converting %9.1f us, ratio %.3f\n",
                measured.name, message.text.text.size(), entry.median, entry.p10, entry.p90,
                bare.median, bare.p10, bare.p90, ratio, limit, ratio <= limit ? "ok" : "OVER",
                converting.median, entry.median / converting.median);
    return ratio <= limit;
}

} // namespace

int main(int argc, char** argv) {
    // At least one call, or there is no median.
    unsigned requested = 2000;
    const command_line::Syntax syntax = {
        "tarnidx_call_benchmark",
        {{"--calls", "N",
          "time N calls of each message, 1 to 1000000 (default 2000;\n"
          "of a 64 KiB message a tenth of that, at least 50)",
          command_line::Count(requested, 1u, 1000000u)}},
        {}};
    if (const std::optional<int> status = command_line::Parse(syntax, argc, argv))
        return *status;
    const int calls = static_cast<int>(requested);
    const unique_hmodule dll(LoadLibraryA("tarnidx.dll"));
    if (!dll) {
        std::printf("cannot load tarnidx.dll (error %lu)\n", GetLastError());
        return 2;
    }

    const Measured typical = {"typical chat message",
                              {MessageKind::ChannelToOther, "me", "#bench",
                               "hi <bold>all<bold>, see <color red>this<stop> :)"}};
    // Plain text is the common case and the one whose scan should cost least:
    // nothing to convert, so the entry point's cost over the bare sequence is
    // the search, the one write of the content and its widening.
    const Measured plain = {
        "64 KiB plain text",
        {MessageKind::ChannelFromOther, "alice", "#bench-plain", PlainText(64 * 1024)}};
    const Measured dense = {
        "64 KiB dense formatting",
        {MessageKind::ChannelFromOther, "alice", "#bench-dense", DenseFormattedText(64 * 1024)}};

    std::printf("median and [10th..90th percentile] wall time per call\n");
    // A host thread without COM: every call's CoInitialize makes an apartment
    // and its CoUninitialize tears it down, unloading the platform's DLL.
    std::printf("host thread without COM, %d calls each:\n", calls);
    bool ok = Measure(dll.get(), typical, calls, 1.05);
    ok = Measure(dll.get(), plain, std::max(calls / 10, 50), 1.05) && ok;
    ok = Measure(dll.get(), dense, std::max(calls / 10, 50), 1.10) && ok;

    // A host thread that is a single-threaded apartment already: the
    // platform's objects stay loaded, so the fixed costs are far smaller.
    std::printf("host thread in a single-threaded apartment, %d calls each:\n", calls);
    CoInitialize(nullptr);
    ok = Measure(dll.get(), typical, calls, 1.05) && ok;
    ok = Measure(dll.get(), plain, std::max(calls / 10, 50), 1.05) && ok;
    ok = Measure(dll.get(), dense, std::max(calls / 10, 50), 1.10) && ok;
    CoUninitialize();

    return ok ? 0 : 1;
}
