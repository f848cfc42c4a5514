// Makes the stand-in server known to COM for the current user, and resets
// what the stand-in remembers, so that a demo or a test can start from a
// component that has never registered.
//
//   tarnidx_standin_register [--platform P] [--scope S] register [DLL]
//                                 point both CLSIDs at the DLL (default:
//                                 beside this program), served as P says
//   tarnidx_standin_register unregister   remove both CLSIDs
//   tarnidx_standin_register reset        forget every registered component
//   tarnidx_standin_register status       show both
//
// The platform's objects are served in one of three ways, so that the
// plug-in's calls reach them directly or through proxies:
//   both          in-process, ThreadingModel "Both": in the caller's apartment
//   apartment     in-process, ThreadingModel "Apartment": a caller in the
//                 multithreaded apartment reaches them through proxies
//   local-server  the registrar from a process of its own
//                 (tarnidx_standin_local_server.exe beside the DLL), the event
//                 factory in-process ("Both"), as the platform may serve them
// The type library beside the DLL (tarnidx_standin.tlb) is registered too,
// so that COM's universal marshaller carries the interfaces.
//
// The classes go under HKEY_CURRENT_USER\Software\Classes, which Windows
// merges into HKEY_CLASSES_ROOT, so no administrator rights are needed; where
// COM does not look there (Wine), under HKEY_LOCAL_MACHINE\Software\Classes
// as well. With --scope machine, under HKEY_LOCAL_MACHINE only: an elevated
// process on Windows ignores the user's classes, and writing the machine's
// needs one.
#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/owners/owners.h"
#include "tools/command_line/command_line.h"
#include "tools/command_line/wide_arguments.h"
#include "tools/standins/standin_settings.h"
#include "tools/standins/type_library/desktop_search_type_library.h"

#include <ole2.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

const wchar_t kServerFileName[] = L"tarnidx_standin_server.dll";
const wchar_t kLocalServerFileName[] = L"tarnidx_standin_local_server.exe";

// Where the classes go: the user's (and the machine's where COM does not see
// the user's), or the machine's alone, for an elevated process on Windows,
// which ignores the user's classes.
enum class Scope { User, Machine };
const command_line::Word<Scope> kScopes[] = {{"user", Scope::User}, {"machine", Scope::Machine}};

enum class Platform { Both, Apartment, LocalServer };
const command_line::Word<Platform> kPlatforms[] = {
    {"both", Platform::Both},
    {"apartment", Platform::Apartment},
    {"local-server", Platform::LocalServer},
};

// COM's universal marshaller, which reads the type library.
const CLSID kUniversalMarshaller = {
    0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct MarshalledInterface {
    const IID* iid;
    const wchar_t* name;
};

const MarshalledInterface kMarshalledInterfaces[] = {
    {&tarnidx::IDesktopSearchRegistrar::iid, L"IDesktopSearchRegistrar"},
    {&standin::kRegistrationIid, L"IDesktopSearchRegistration"},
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

std::wstring ClsidText(const CLSID& clsid) {
    wchar_t text[39];
    ::StringFromGUID2(clsid, text, 39);
    return text;
}

std::wstring ClassKey(const CLSID& clsid) {
    return L"Software\\Classes\\CLSID\\" + ClsidText(clsid);
}

std::string Narrow(const std::wstring& text) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 1 ? static_cast<size_t>(size - 1) : 0, '\0');
    if (size > 1)
        ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

bool SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
    const size_t bytes = (value.size() + 1) * sizeof(wchar_t);
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(bytes)) == ERROR_SUCCESS;
}

std::wstring ReadText(HKEY parent, const std::wstring& path, const wchar_t* name) {
    tarnidx::unique_hkey key;
    if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t value[1024] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status =
        ::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(value) : std::wstring();
}

// RegDeleteTree needs Vista; the tree is small, so walk it by hand.
// The name of a key's subkey at index; false when there is none.
bool SubkeyName(HKEY key, DWORD index, std::wstring& name) {
    wchar_t text[256];
    DWORD length = 256;
    if (::RegEnumKeyExW(key, index, text, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
        return false;
    name.assign(text, length);
    return true;
}

void DeleteTree(HKEY parent, const std::wstring& path) {
    {
        tarnidx::unique_hkey key;
        if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | KEY_WRITE, key.put()) !=
            ERROR_SUCCESS)
            return;
        for (std::wstring child; SubkeyName(key.get(), 0, child);)
            DeleteTree(key.get(), child);
    }
    ::RegDeleteKeyW(parent, path.c_str());
}

std::vector<std::wstring> SubkeyNames(const std::wstring& path) {
    std::vector<std::wstring> names;
    tarnidx::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return names;
    for (std::wstring name; SubkeyName(key.get(), static_cast<DWORD>(names.size()), name);)
        names.push_back(name);
    return names;
}

std::wstring DefaultServerPath() {
    wchar_t self[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    size_t slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) +
           kServerFileName;
}

// What one registration is made of: the server DLL, and beside it the local
// server and the type library.
struct ServerFiles {
    std::wstring dll;
    std::wstring localServer;
    std::wstring typeLibrary;
    std::wstring folder;
};

const char* PlatformName(Platform platform) {
    for (const auto& word : kPlatforms)
        if (word.value == platform)
            return word.text;
    return "?";
}

const wchar_t* ThreadingModel(Platform platform) {
    return platform == Platform::Apartment ? L"Apartment" : L"Both";
}

bool IsLocalServer(Platform platform, const CLSID& clsid) {
    return platform == Platform::LocalServer && IsEqualCLSID(clsid, tarnidx::kRegistrarClsid);
}

// A proxy manager answers IMultiQI; the stand-in's own objects do not.
bool IsProxy(IUnknown* object) {
    tarnidx::com_ptr<IUnknown> multiQi;
    return SUCCEEDED(object->QueryInterface(IID_IMultiQI, reinterpret_cast<void**>(multiQi.put())));
}

std::wstring Unquoted(const std::wstring& text) {
    return text.size() >= 2 && text.front() == L'"' && text.back() == L'"'
               ? text.substr(1, text.size() - 2)
               : text;
}

// Asks COM for both objects, as the plug-in will but from the multithreaded
// apartment, where the three ways of serving them differ: each object must
// come directly or through a proxy as the platform says, from the files just
// registered rather than from some other copy. A proxy is made from the type
// library, so this checks its registration too. A local server started here
// ends when the registrar is released.
HRESULT VerifyComFindsServer(const ServerFiles& files, Platform platform) {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(init)) {
        std::fprintf(stderr, "register: CoInitializeEx failed: 0x%08lX\n",
                     static_cast<unsigned long>(init));
        return init;
    }
    const tarnidx::unique_couninitialize_call com(init);
    tarnidx::com_ptr<tarnidx::IDesktopSearchRegistrar> registrar;
    tarnidx::com_ptr<tarnidx::IDesktopSearchEventFactory> factory;
    const HRESULT registrarResult = tarnidx::create_instance(
        tarnidx::kRegistrarClsid, tarnidx::kRegistrarClassContext, registrar);
    const HRESULT factoryResult = tarnidx::create_instance(
        tarnidx::kEventFactoryClsid, tarnidx::kEventFactoryClassContext, factory);
    // Not a reference: COM holds the module while the objects live.
    wchar_t loaded[MAX_PATH] = {};
    if (const HMODULE module = ::GetModuleHandleW(kServerFileName))
        ::GetModuleFileNameW(module, loaded, MAX_PATH);

    if (FAILED(registrarResult) || FAILED(factoryResult)) {
        std::printf("register: CoCreateInstance answers 0x%08lX for the registrar, 0x%08lX for "
                    "the event factory\n",
                    static_cast<unsigned long>(registrarResult),
                    static_cast<unsigned long>(factoryResult));
        return FAILED(registrarResult) ? registrarResult : factoryResult;
    }
    if (lstrcmpiW(loaded, files.dll.c_str()) != 0) {
        std::printf("register: COM loaded %s instead of %s\n", Narrow(loaded).c_str(),
                    Narrow(files.dll).c_str());
        return S_FALSE;
    }
    const bool registrarProxy = IsProxy(registrar.get());
    const bool factoryProxy = IsProxy(factory.get());
    if (registrarProxy != (platform != Platform::Both) ||
        factoryProxy != (platform == Platform::Apartment)) {
        std::printf("register: from the multithreaded apartment the registrar comes %s and the "
                    "event factory %s, not as %s serves them\n",
                    registrarProxy ? "through a proxy" : "directly",
                    factoryProxy ? "through a proxy" : "directly", PlatformName(platform));
        return S_FALSE;
    }
    const std::wstring localServer = Unquoted(
        ReadText(HKEY_CLASSES_ROOT,
                 L"CLSID\\" + ClsidText(tarnidx::kRegistrarClsid) + L"\\LocalServer32", nullptr));
    if (platform == Platform::LocalServer &&
        lstrcmpiW(localServer.c_str(), files.localServer.c_str()) != 0) {
        std::printf("register: COM starts %s instead of %s\n", Narrow(localServer).c_str(),
                    Narrow(files.localServer).c_str());
        return S_FALSE;
    }
    std::printf("register: CoCreateInstance finds the registrar in %s and the event factory in "
                "%s (%s)\n",
                Narrow(platform == Platform::LocalServer ? files.localServer : files.dll).c_str(),
                Narrow(loaded).c_str(), PlatformName(platform));
    return S_OK;
}

// A key below root, made anew with its default value.
bool CreateKey(HKEY root, const std::wstring& path, const std::wstring& value,
               tarnidx::unique_hkey& key) {
    return ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                             nullptr) == ERROR_SUCCESS &&
           SetText(key.get(), nullptr, value);
}

std::wstring GuidText(const GUID& guid) {
    return ClsidText(guid);
}

// The type library, and each interface pointed at it and at the universal
// marshaller.
bool WriteTypeLibrary(HKEY root, const ServerFiles& files) {
    const std::wstring library = L"Software\\Classes\\TypeLib\\" +
                                 GuidText(standin::kTypeLibraryId) + L"\\" +
                                 standin::kTypeLibraryVersion;
    tarnidx::unique_hkey key;
    bool ok = CreateKey(root, library, L"Tarnidx stand-in desktop search interfaces", key);
    ok = ok && CreateKey(root, library + L"\\0\\win32", files.typeLibrary, key);
    ok = ok && CreateKey(root, library + L"\\FLAGS", L"0", key);
    ok = ok && CreateKey(root, library + L"\\HELPDIR", files.folder, key);
    for (const MarshalledInterface& marshalled : kMarshalledInterfaces) {
        const std::wstring path = L"Software\\Classes\\Interface\\" + GuidText(*marshalled.iid);
        ok = ok && CreateKey(root, path, marshalled.name, key);
        ok = ok &&
             CreateKey(root, path + L"\\ProxyStubClsid32", GuidText(kUniversalMarshaller), key);
        ok = ok && CreateKey(root, path + L"\\TypeLib", GuidText(standin::kTypeLibraryId), key) &&
             SetText(key.get(), L"Version", standin::kTypeLibraryVersion);
    }
    return ok;
}

void DeleteTypeLibrary(HKEY root) {
    DeleteTree(root, L"Software\\Classes\\TypeLib\\" + GuidText(standin::kTypeLibraryId));
    for (const MarshalledInterface& marshalled : kMarshalledInterfaces)
        DeleteTree(root, L"Software\\Classes\\Interface\\" + GuidText(*marshalled.iid));
}

bool WriteClasses(HKEY root, const ServerFiles& files, Platform platform) {
    const char* rootName = root == HKEY_CURRENT_USER ? "HKCU" : "HKLM";
    for (const ServerClass& serverClass : kServerClasses) {
        const std::wstring path = ClassKey(*serverClass.clsid);
        // Written in place, so that a test of the same configuration that runs
        // beside this one never finds the class missing; only what another
        // configuration wrote goes.
        DeleteTree(root, path + (IsLocalServer(platform, *serverClass.clsid) ? L"\\InprocServer32"
                                                                             : L"\\LocalServer32"));
        tarnidx::unique_hkey classKey;
        tarnidx::unique_hkey server;
        bool ok = CreateKey(root, path, serverClass.name, classKey);
        if (IsLocalServer(platform, *serverClass.clsid)) {
            ok = ok && CreateKey(root, path + L"\\LocalServer32", L"\"" + files.localServer + L"\"",
                                 server);
        } else {
            ok = ok && CreateKey(root, path + L"\\InprocServer32", files.dll, server);
            ok = ok && SetText(server.get(), L"ThreadingModel", ThreadingModel(platform));
        }
        if (!ok) {
            std::fprintf(stderr, "register: cannot write %s\\%s\n", rootName, Narrow(path).c_str());
            return false;
        }
        if (IsLocalServer(platform, *serverClass.clsid))
            std::printf("register: %s\\%s\\LocalServer32 = %s\n", rootName, Narrow(path).c_str(),
                        Narrow(files.localServer).c_str());
        else
            std::printf("register: %s\\%s\\InprocServer32 = %s (ThreadingModel %s)\n", rootName,
                        Narrow(path).c_str(), Narrow(files.dll).c_str(),
                        Narrow(ThreadingModel(platform)).c_str());
    }
    if (!WriteTypeLibrary(root, files)) {
        std::fprintf(stderr, "register: cannot write the type library's keys under %s\n", rootName);
        return false;
    }
    std::printf("register: %s\\Software\\Classes\\TypeLib\\%s = %s\n", rootName,
                Narrow(GuidText(standin::kTypeLibraryId)).c_str(),
                Narrow(files.typeLibrary).c_str());
    return true;
}

bool FileExists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int Register(const std::wstring& requestedPath, Platform platform, Scope scope) {
    wchar_t full[MAX_PATH];
    DWORD length = ::GetFullPathNameW(requestedPath.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH || !FileExists(full)) {
        std::fprintf(stderr, "register: no such file: %s\n", Narrow(requestedPath).c_str());
        return 1;
    }
    ServerFiles files;
    files.dll.assign(full, length);
    files.folder = files.dll.substr(0, files.dll.find_last_of(L"\\/") + 1);
    files.localServer = files.folder + kLocalServerFileName;
    files.typeLibrary = files.folder + standin::kTypeLibraryFileName;
    for (const std::wstring* needed : {&files.typeLibrary, &files.localServer}) {
        if (!FileExists(*needed)) {
            std::fprintf(stderr, "register: no such file: %s\n", Narrow(*needed).c_str());
            return 1;
        }
    }
    if (scope == Scope::Machine) {
        if (!WriteClasses(HKEY_LOCAL_MACHINE, files, platform))
            return 1;
        return VerifyComFindsServer(files, platform) == S_OK ? 0 : 2;
    }
    if (!WriteClasses(HKEY_CURRENT_USER, files, platform))
        return 1;
    HRESULT result = VerifyComFindsServer(files, platform);
    if (result != S_OK) {
        // Wine's COM reads classes from HKLM\Software\Classes only and does
        // not merge the user's classes into HKCR as Windows does, so it finds
        // nothing, or an older registration of the machine. A Wine prefix
        // lets its user write there: register there as well.
        std::printf("register: COM does not see the user's classes (as under Wine); "
                    "registering them for the machine too\n");
        if (!WriteClasses(HKEY_LOCAL_MACHINE, files, platform))
            return 1;
        result = VerifyComFindsServer(files, platform);
    }
    return result == S_OK ? 0 : 2;
}

int Unregister() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        for (const ServerClass& serverClass : kServerClasses)
            DeleteTree(root, ClassKey(*serverClass.clsid));
        DeleteTypeLibrary(root);
    }
    std::printf("unregister: removed both stand-in classes and the type library from HKCU and "
                "HKLM \\Software\\Classes\n");
    return 0;
}

int Reset() {
    const std::wstring key = standin::RegisteredComponentsKey();
    DeleteTree(HKEY_CURRENT_USER, key);
    std::printf("reset: the stand-in has forgotten every component (HKCU\\%s)\n",
                Narrow(key).c_str());
    return 0;
}

int Status() {
    for (const ServerClass& serverClass : kServerClasses) {
        const std::wstring key = ClassKey(*serverClass.clsid) + L"\\InprocServer32";
        const std::wstring local = ClassKey(*serverClass.clsid) + L"\\LocalServer32";
        std::wstring user = ReadText(HKEY_CURRENT_USER, key, nullptr);
        std::wstring machine = ReadText(HKEY_LOCAL_MACHINE, key, nullptr);
        if (user.empty())
            user = ReadText(HKEY_CURRENT_USER, local, nullptr);
        if (machine.empty())
            machine = ReadText(HKEY_LOCAL_MACHINE, local, nullptr);
        std::printf("class %s: user %s, machine %s\n",
                    Narrow(ClsidText(*serverClass.clsid)).c_str(),
                    user.empty() ? "-" : Narrow(user).c_str(),
                    machine.empty() ? "-" : Narrow(machine).c_str());
    }
    std::vector<std::wstring> components = SubkeyNames(standin::RegisteredComponentsKey());
    if (components.empty())
        std::printf("components: none registered\n");
    for (const std::wstring& component : components) {
        std::wstring title =
            ReadText(HKEY_CURRENT_USER, standin::RegisteredComponentKey(component), L"Title");
        std::printf("component %s: registered, title \"%s\"\n", Narrow(component).c_str(),
                    Narrow(title).c_str());
    }
    return 0;
}

std::wstring Widen(const std::string& text) {
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(size > 1 ? static_cast<size_t>(size - 1) : 0, L'\0');
    if (size > 1)
        ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    return out;
}

} // namespace

int main() {
    command_line::Utf8Arguments arguments;
    if (!command_line::ProcessArguments(arguments))
        return command_line::kBadUsage;
    const int argc = arguments.argc();
    const std::vector<const char*>& argv = arguments.argv;

    std::string command;
    std::string server;
    Platform platform = Platform::Both;
    Scope scope = Scope::User;
    const command_line::Syntax syntax = {
        "tarnidx_standin_register",
        {{"--scope", "SCOPE",
          "where register writes the classes: user (default; the user's, and\n"
          "the machine's where COM does not see the user's) or machine (the\n"
          "machine's alone)",
          command_line::OneOf(scope, kScopes)},
         {"--platform", "P",
          "how register serves the objects: both (default; in-process,\n"
          "ThreadingModel Both), apartment (in-process, ThreadingModel\n"
          "Apartment) or local-server (the registrar from\n"
          "tarnidx_standin_local_server.exe beside the DLL)",
          command_line::OneOf(platform, kPlatforms)}},
        {{"COMMAND", &command}, {"DLL", &server, true}}};
    const std::string commands =
        "COMMAND is one of:\n"
        "  register [DLL]  point both classes at the server DLL (default: the one beside\n"
        "                  this program), as --platform says, register the type\n"
        "                  library beside it, and check that COM finds them there\n"
        "  unregister      remove both classes\n"
        "  reset           make the stand-in forget every registered component\n"
        "  status          show the classes and the registered components\n";
    if (const std::optional<int> status = command_line::Parse(syntax, argc, argv.data())) {
        if (*status == 0)
            std::fputs(commands.c_str(), stdout);
        return *status;
    }
    if (command == "register")
        return Register(server.empty() ? DefaultServerPath() : Widen(server), platform, scope);
    if (!server.empty())
        return command_line::BadUsage(syntax, command + " takes no DLL");
    if (command == "unregister")
        return Unregister();
    if (command == "reset")
        return Reset();
    if (command == "status")
        return Status();
    return command_line::BadUsage(syntax, "unknown command: " + command);
}
