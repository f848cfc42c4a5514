// Which nicks share a conversation: every nick of one byte and, unless told
// otherwise, of two, through the conversation store of this build, in a
// registry key of its own. Two nicks belong together when the calling
// thread's code page gives them texts that differ at most in letter case
// (the registry's comparison of value names); a conversation shared by nicks
// whose texts differ otherwise is a merge, and a pair of nicks that belong
// together but got two conversations is a split.
//
// Also writes every nick's two value names through the registry's 8-bit
// functions, as the store did before it named its values through the wide
// ones, and counts the names that differ between the two: none where the
// thread's code page is the system's.
#include "tarnidx/host/conversation_store.h"
#include "tarnidx/owners/owners.h"
#include "tarnidx/text/text_conversion.h"
#include "tools/command_line/command_line.h"
#include "tools/json_lines/json_record.h"
#include "tools/store_names/scoped_current_user.h"
#include "tools/store_names/value_names.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tarnidx;

namespace {

// An ordinary date; each nick's message comes a few microseconds after the
// one before, all within one conversation window, so that a nick whose names
// are another's continues that one's conversation.
constexpr double kFirstMessage = 45123.4567;
constexpr double kBetweenMessages = 1e-9;

struct Nick {
    std::string bytes;
    std::wstring text;   // in the thread's code page
    std::wstring folded; // that, in upper case
    std::uint32_t ownId = 0;
    std::uint32_t id = 0;
};

std::wstring ThreadText(const std::string& bytes) {
    wchar_t wide[16] = {};
    const int length = ::MultiByteToWideChar(CP_THREAD_ACP, 0, bytes.data(),
                                             static_cast<int>(bytes.size()), wide, 16);
    return std::wstring(wide, static_cast<size_t>(std::max(length, 0)));
}

std::wstring Upper(std::wstring text) {
    if (!text.empty())
        ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char text : bytes) {
        const auto byte = static_cast<unsigned char>(text);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

Nick MakeNick(std::string bytes) {
    Nick nick;
    nick.text = ThreadText(bytes);
    nick.folded = Upper(nick.text);
    nick.bytes = std::move(bytes);
    return nick;
}

std::vector<Nick> AllNicks(unsigned longest) {
    std::vector<Nick> nicks;
    for (int first = 1; first <= 255; ++first) {
        nicks.push_back(MakeNick(std::string(1, static_cast<char>(first))));
        if (longest < 2)
            continue;
        for (int second = 1; second <= 255; ++second)
            nicks.push_back(
                MakeNick(std::string{static_cast<char>(first), static_cast<char>(second)}));
    }
    return nicks;
}

unique_hkey CreateKey(const wchar_t* path) {
    unique_hkey key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        key.release();
    return key;
}

// The names the 8-bit functions give the nicks' values, in a key of their own.
std::vector<std::wstring> EightBitNames(const std::vector<Nick>& nicks) {
    const unique_hkey key = CreateKey(L"Software\\TarnidxEightBitNames");
    if (!key)
        return {};
    const DWORD id = 1;
    for (const Nick& nick : nicks) {
        for (const char* suffix : {"_ID", "_Time"})
            ::RegSetValueExA(key.get(), (nick.bytes + suffix).c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&id), sizeof id);
    }
    return store_names::ValueNames(key.get());
}

size_t CountMissing(const std::vector<std::wstring>& names,
                    const std::vector<std::wstring>& among) {
    size_t missing = 0;
    for (const std::wstring& name : names)
        missing += std::binary_search(among.begin(), among.end(), name) ? 0 : 1;
    return missing;
}

std::string NickList(const std::vector<const Nick*>& nicks) {
    std::string json = "[";
    for (const Nick* nick : nicks)
        json += (json.size() > 1 ? "," : "") +
                jsonl::JsonString(Hex(nick->bytes).c_str(), nick->bytes.size() * 2);
    return json + "]";
}

std::string TextList(const std::vector<const Nick*>& nicks) {
    std::string json = "[";
    for (const Nick* nick : nicks)
        json +=
            (json.size() > 1 ? "," : "") + jsonl::JsonString(nick->text.data(), nick->text.size());
    return json + "]";
}

size_t Pairs(size_t count) {
    return count * (count - 1) / 2;
}

// Pairs of a group that differ in their folded texts: all pairs but those
// within one text.
size_t PairsOfDifferentTexts(const std::vector<const Nick*>& group) {
    std::map<std::wstring, size_t> texts;
    for (const Nick* nick : group)
        ++texts[nick->folded];
    size_t pairs = Pairs(group.size());
    for (const auto& text : texts)
        pairs -= Pairs(text.second);
    return pairs;
}

void Print(const jsonl::JsonRecord& record, bool forPeople) {
    std::fputs(forPeople ? record.Summary().c_str() : record.Line().c_str(), stdout);
}

} // namespace

int main(int argc, char** argv) {
    unsigned long threadLocale = 0;
    unsigned longest = 2;
    bool forPeople = false;
    bool everyGroup = false;
    const command_line::Syntax syntax = {
        "tarnidx_store_names",
        {{"--thread-locale", "LCID",
          "the calling thread's locale, a decimal LCID (1049: Russian,\ncode page 1251); "
          "default the thread's own",
          command_line::Count(threadLocale, 1ul, 0xFFFFFFFFul)},
         {"--longest", "N", "nicks of up to N bytes, 1 or 2 (default 2)",
          command_line::Count(longest, 1u, 2u)},
         {"--groups", nullptr, "a record for every shared conversation, not only the merges",
          command_line::Flag(everyGroup)},
         {"--text", nullptr, "the records as lines of words, for people",
          command_line::Flag(forPeople)}},
        {}};
    if (const std::optional<int> status = command_line::Parse(syntax, argc, argv))
        return *status;
    // Before the first conversion, which decides the process's code-page rule.
    if (threadLocale != 0 && !::SetThreadLocale(static_cast<LCID>(threadLocale))) {
        std::fprintf(stderr, "tarnidx_store_names: SetThreadLocale(%lu) failed\n", threadLocale);
        return 1;
    }
    const store_names::ScopedCurrentUser scratch(L"Software\\TarnidxStoreNames",
                                                 std::to_wstring(::GetCurrentProcessId()));
    if (!scratch.Overridden()) {
        std::fprintf(stderr, "tarnidx_store_names: no registry key of its own\n");
        return 1;
    }

    std::vector<Nick> nicks = AllNicks(longest);
    for (size_t i = 0; i < nicks.size(); ++i) {
        const double now = kFirstMessage + static_cast<double>(i) * kBetweenMessages;
        nicks[i].ownId = NewConversationId(now);
        nicks[i].id = LookupConversationId(nicks[i].bytes, now);
    }

    std::map<std::uint32_t, std::vector<const Nick*>> conversations;
    std::map<std::wstring, std::vector<const Nick*>> texts;
    for (const Nick& nick : nicks) {
        conversations[nick.id].push_back(&nick);
        texts[nick.folded].push_back(&nick);
    }
    size_t mergedPairs = 0;
    size_t mergedNicks = 0;
    size_t mergeGroups = 0;
    size_t largestMerge = 0;
    size_t sharingPairs = 0;
    for (const auto& conversation : conversations) {
        const std::vector<const Nick*>& group = conversation.second;
        sharingPairs += Pairs(group.size());
        const size_t different = PairsOfDifferentTexts(group);
        mergedPairs += different;
        if (different != 0) {
            mergedNicks += group.size();
            ++mergeGroups;
            largestMerge = std::max(largestMerge, group.size());
        }
        if (group.size() > 1 && (different != 0 || everyGroup))
            Print(jsonl::JsonRecord(different != 0 ? "merge" : "shared")
                      .Raw("nicks", NickList(group))
                      .Raw("texts", TextList(group))
                      .Integer("pairs_of_different_texts", static_cast<long long>(different)),
                  forPeople);
    }
    size_t splitPairs = 0;
    size_t splitTexts = 0;
    for (const auto& text : texts) {
        std::map<std::uint32_t, size_t> ids;
        for (const Nick* nick : text.second)
            ++ids[nick->id];
        size_t together = 0;
        for (const auto& id : ids)
            together += Pairs(id.second);
        const size_t split = Pairs(text.second.size()) - together;
        splitPairs += split;
        splitTexts += split != 0 ? 1 : 0;
        if (split != 0)
            Print(jsonl::JsonRecord("split")
                      .Raw("nicks", NickList(text.second))
                      .Raw("texts", TextList(text.second))
                      .Integer("pairs_apart", static_cast<long long>(split)),
                  forPeople);
    }

    const std::vector<std::wstring> storeNames = [] {
        const unique_hkey store = CreateKey(L"Software\\TarnwickIndexing");
        return store ? store_names::ValueNames(store.get()) : std::vector<std::wstring>();
    }();
    const std::vector<std::wstring> eightBitNames = EightBitNames(nicks);
    CPINFOEXW threadCodePage = {};
    ::GetCPInfoExW(CP_THREAD_ACP, 0, &threadCodePage);
    Print(jsonl::JsonRecord("summary")
              .Integer("system_code_page", ::GetACP())
              .Integer("thread_locale", ::GetThreadLocale())
              .Integer("thread_code_page", threadCodePage.CodePage)
              .Integer("conversion_code_page", ConversionCodePage())
              .Integer("nicks", static_cast<long long>(nicks.size()))
              .Integer("conversations", static_cast<long long>(conversations.size()))
              .Integer("pairs_sharing", static_cast<long long>(sharingPairs))
              .Integer("pairs_merged", static_cast<long long>(mergedPairs))
              .Integer("nicks_merged", static_cast<long long>(mergedNicks))
              .Integer("merges", static_cast<long long>(mergeGroups))
              .Integer("largest_merge", static_cast<long long>(largestMerge))
              .Integer("pairs_split", static_cast<long long>(splitPairs))
              .Integer("texts_split", static_cast<long long>(splitTexts))
              .Integer("value_names", static_cast<long long>(storeNames.size()))
              .Integer("names_unlike_8bit",
                       static_cast<long long>(CountMissing(storeNames, eightBitNames))),
          forPeople);
    return 0;
}
