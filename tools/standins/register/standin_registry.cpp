#include "tools/standins/register/standin_registry.h"

#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/owners/owners.h"
#include "tools/command_line/wide_arguments.h"
#include "tools/standins/standin_settings.h"
#include "tools/standins/type_library/desktop_search_type_library.h"

#include <ole2.h>

namespace standin {

namespace {

using command_line::Utf8FromWide;

// COM's universal marshaller, which reads the type library.
const CLSID kUniversalMarshaller = {
    0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct MarshalledInterface {
    const IID* iid;
    const wchar_t* name;
};

const MarshalledInterface kMarshalledInterfaces[] = {
    {&tarnidx::IDesktopSearchRegistrar::iid, L"IDesktopSearchRegistrar"},
    {&kRegistrationIid, L"IDesktopSearchRegistration"},
    {&tarnidx::IDesktopSearchEventFactory::iid, L"IDesktopSearchEventFactory"},
    {&tarnidx::IDesktopSearchEvent::iid, L"IDesktopSearchEvent"},
};

struct ServerClass {
    const CLSID* clsid;
    const wchar_t* name;
};

const ServerClass kServerClasses[] = {
    {&tarnidx::kRegistrarClsid, L"Tarnidx stand-in desktop search registrar"},
    {&tarnidx::kEventFactoryClsid, L"Tarnidx stand-in desktop search event factory"},
};

std::wstring InterfaceKey(const IID& iid) {
    return L"Software\\Classes\\Interface\\" + GuidText(iid);
}

std::wstring TypeLibraryKey() {
    return L"Software\\Classes\\TypeLib\\" + GuidText(kTypeLibraryId);
}

bool SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
    const size_t bytes = (value.size() + 1) * sizeof(wchar_t);
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(bytes)) == ERROR_SUCCESS;
}

// A key below root, made anew with its default value.
bool CreateKey(HKEY root, const std::wstring& path, const std::wstring& value,
               tarnidx::unique_hkey& key) {
    return ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                             nullptr) == ERROR_SUCCESS &&
           SetText(key.get(), nullptr, value);
}

const wchar_t* ThreadingModel(Platform platform) {
    return platform == Platform::Apartment ? L"Apartment" : L"Both";
}

// The type library, and each interface pointed at it and at the universal
// marshaller.
bool WriteTypeLibrary(HKEY root, const ServerFiles& files) {
    const std::wstring library = TypeLibraryKey() + L"\\" + kTypeLibraryVersion;
    tarnidx::unique_hkey key;
    bool ok = CreateKey(root, library, L"Tarnidx stand-in desktop search interfaces", key);
    ok = ok && CreateKey(root, library + L"\\0\\win32", files.typeLibrary, key);
    ok = ok && CreateKey(root, library + L"\\FLAGS", L"0", key);
    ok = ok && CreateKey(root, library + L"\\HELPDIR", files.folder, key);
    for (const MarshalledInterface& marshalled : kMarshalledInterfaces) {
        const std::wstring path = InterfaceKey(*marshalled.iid);
        ok = ok && CreateKey(root, path, marshalled.name, key);
        ok = ok &&
             CreateKey(root, path + L"\\ProxyStubClsid32", GuidText(kUniversalMarshaller), key);
        ok = ok && CreateKey(root, path + L"\\TypeLib", GuidText(kTypeLibraryId), key) &&
             SetText(key.get(), L"Version", kTypeLibraryVersion);
    }
    return ok;
}

} // namespace

std::vector<OurKey> OurKeys() {
    std::vector<OurKey> keys;
    for (const ServerClass& serverClass : kServerClasses)
        keys.push_back({ClassKey(*serverClass.clsid), KeyKind::Class});
    for (const MarshalledInterface& marshalled : kMarshalledInterfaces)
        keys.push_back({InterfaceKey(*marshalled.iid), KeyKind::Interface});
    keys.push_back({TypeLibraryKey(), KeyKind::TypeLibrary});
    return keys;
}

std::wstring GuidText(const GUID& guid) {
    wchar_t text[39];
    ::StringFromGUID2(guid, text, 39);
    return text;
}

std::wstring ClassKey(const CLSID& clsid) {
    return L"Software\\Classes\\CLSID\\" + GuidText(clsid);
}

const char* PlatformName(Platform platform) {
    for (const auto& word : kPlatformNames)
        if (word.value == platform)
            return word.text;
    return "?";
}

bool IsLocalServer(Platform platform, const CLSID& clsid) {
    return platform == Platform::LocalServer && IsEqualCLSID(clsid, tarnidx::kRegistrarClsid);
}

std::wstring ReadText(HKEY parent, const std::wstring& path, const wchar_t* name) {
    return RegistryText(parent, path.c_str(), name).value_or(std::wstring());
}

bool SubkeyName(HKEY key, DWORD index, std::wstring& name) {
    wchar_t text[256];
    DWORD length = 256;
    if (::RegEnumKeyExW(key, index, text, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
        return false;
    name.assign(text, length);
    return true;
}

// RegDeleteTree needs Vista; the trees are small, so walk them by hand,
// stopping at the first child that stays, which would otherwise come back as
// the first one again.
LONG DeleteTree(HKEY parent, const std::wstring& path) {
    {
        tarnidx::unique_hkey key;
        const LONG opened =
            ::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | KEY_WRITE, key.put());
        if (opened != ERROR_SUCCESS)
            return opened;
        for (std::wstring child; SubkeyName(key.get(), 0, child);) {
            const LONG deleted = DeleteTree(key.get(), child);
            if (deleted != ERROR_SUCCESS)
                return deleted == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : deleted;
        }
    }
    return ::RegDeleteKeyW(parent, path.c_str());
}

bool WriteClasses(const ClassesRoot& root, const ServerFiles& files, Platform platform,
                  std::FILE* out) {
    for (const ServerClass& serverClass : kServerClasses) {
        const std::wstring path = ClassKey(*serverClass.clsid);
        const bool local = IsLocalServer(platform, *serverClass.clsid);
        // Written in place, so that a test of the same configuration that runs
        // beside this one never finds the class missing; only what another
        // configuration wrote goes.
        DeleteTree(root.key, path + (local ? L"\\InprocServer32" : L"\\LocalServer32"));
        tarnidx::unique_hkey classKey;
        tarnidx::unique_hkey server;
        bool ok = CreateKey(root.key, path, serverClass.name, classKey);
        if (local) {
            ok = ok && CreateKey(root.key, path + L"\\LocalServer32",
                                 L"\"" + files.localServer + L"\"", server);
        } else {
            ok = ok && CreateKey(root.key, path + L"\\InprocServer32", files.dll, server);
            ok = ok && SetText(server.get(), L"ThreadingModel", ThreadingModel(platform));
        }
        if (!ok) {
            std::fprintf(out, "register: cannot write %s\\%s\n", root.name,
                         Utf8FromWide(path).c_str());
            return false;
        }
        if (local)
            std::fprintf(out, "register: %s\\%s\\LocalServer32 = %s\n", root.name,
                         Utf8FromWide(path).c_str(), Utf8FromWide(files.localServer).c_str());
        else
            std::fprintf(out, "register: %s\\%s\\InprocServer32 = %s (ThreadingModel %s)\n",
                         root.name, Utf8FromWide(path).c_str(), Utf8FromWide(files.dll).c_str(),
                         Utf8FromWide(ThreadingModel(platform)).c_str());
    }
    if (!WriteTypeLibrary(root.key, files)) {
        std::fprintf(out, "register: cannot write the type library's keys under %s\n", root.name);
        return false;
    }
    std::fprintf(out, "register: %s\\%s = %s\n", root.name, Utf8FromWide(TypeLibraryKey()).c_str(),
                 Utf8FromWide(files.typeLibrary).c_str());
    return true;
}

} // namespace standin
