// Makes the stand-in server known to COM for the current user, and resets
// what the stand-in remembers, so that a demo or a test can start from a
// component that has never registered.
//
//   tarnidx_standin_register register [DLL]   point both CLSIDs at the DLL
//                                             (default: beside this program)
//   tarnidx_standin_register unregister       remove both CLSIDs
//   tarnidx_standin_register reset            forget every registered component
//   tarnidx_standin_register status           show both
//
// The classes go under HKEY_CURRENT_USER\Software\Classes, which Windows
// merges into HKEY_CLASSES_ROOT, so no administrator rights are needed; where
// COM does not look there (Wine), under HKEY_LOCAL_MACHINE\Software\Classes
// as well.
#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/owners/owners.h"
#include "tools/command_line/command_line.h"
#include "tools/standins/standin_settings.h"

#include <ole2.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

const wchar_t kServerFileName[] = L"tarnidx_standin_server.dll";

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

// Asks COM for both objects, as the plug-in will, and checks that they come
// from the DLL just registered rather than from some other copy.
HRESULT VerifyComFindsServer(const std::wstring& serverPath) {
    const HRESULT init = ::CoInitialize(nullptr);
    if (FAILED(init)) {
        std::fprintf(stderr, "register: CoInitialize failed: 0x%08lX\n",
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
    if (lstrcmpiW(loaded, serverPath.c_str()) != 0) {
        std::printf("register: COM loaded %s instead of %s\n", Narrow(loaded).c_str(),
                    Narrow(serverPath).c_str());
        return S_FALSE;
    }
    std::printf("register: CoCreateInstance finds the registrar and the event factory in %s\n",
                Narrow(loaded).c_str());
    return S_OK;
}

bool WriteClasses(HKEY root, const std::wstring& serverPath) {
    const char* rootName = root == HKEY_CURRENT_USER ? "HKCU" : "HKLM";
    for (const ServerClass& serverClass : kServerClasses) {
        tarnidx::unique_hkey classKey;
        tarnidx::unique_hkey inproc;
        const std::wstring path = ClassKey(*serverClass.clsid);
        bool ok = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                    classKey.put(), nullptr) == ERROR_SUCCESS;
        ok = ok && SetText(classKey.get(), nullptr, serverClass.name);
        ok = ok && ::RegCreateKeyExW(classKey.get(), L"InprocServer32", 0, nullptr, 0, KEY_WRITE,
                                     nullptr, inproc.put(), nullptr) == ERROR_SUCCESS;
        ok = ok && SetText(inproc.get(), nullptr, serverPath);
        // Both: the plug-in runs in whatever apartment the host's thread has.
        ok = ok && SetText(inproc.get(), L"ThreadingModel", L"Both");
        if (!ok) {
            std::fprintf(stderr, "register: cannot write %s\\%s\n", rootName, Narrow(path).c_str());
            return false;
        }
        std::printf("register: %s\\%s\\InprocServer32 = %s (ThreadingModel Both)\n", rootName,
                    Narrow(path).c_str(), Narrow(serverPath).c_str());
    }
    return true;
}

int Register(const std::wstring& requestedPath) {
    wchar_t full[MAX_PATH];
    DWORD length = ::GetFullPathNameW(requestedPath.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH ||
        ::GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "register: no such file: %s\n", Narrow(requestedPath).c_str());
        return 1;
    }
    const std::wstring serverPath(full, length);
    if (!WriteClasses(HKEY_CURRENT_USER, serverPath))
        return 1;
    HRESULT result = VerifyComFindsServer(serverPath);
    if (result != S_OK) {
        // Wine's COM reads classes from HKLM\Software\Classes only and does
        // not merge the user's classes into HKCR as Windows does, so it finds
        // nothing, or an older registration of the machine. A Wine prefix
        // lets its user write there: register there as well.
        std::printf("register: COM does not see the user's classes (as under Wine); "
                    "registering them for the machine too\n");
        if (!WriteClasses(HKEY_LOCAL_MACHINE, serverPath))
            return 1;
        result = VerifyComFindsServer(serverPath);
    }
    return result == S_OK ? 0 : 2;
}

int Unregister() {
    for (const ServerClass& serverClass : kServerClasses) {
        DeleteTree(HKEY_CURRENT_USER, ClassKey(*serverClass.clsid));
        DeleteTree(HKEY_LOCAL_MACHINE, ClassKey(*serverClass.clsid));
    }
    std::printf("unregister: removed both stand-in classes from HKCU and HKLM "
                "\\Software\\Classes\\CLSID\n");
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
        std::wstring user = ReadText(HKEY_CURRENT_USER, key, nullptr);
        std::wstring machine = ReadText(HKEY_LOCAL_MACHINE, key, nullptr);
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

using unique_argv = tarnidx::unique_any<LPWSTR*, &::LocalFree>;

} // namespace

int main() {
    // The wide command line, so that a path outside the ANSI code page
    // survives; the parser takes it as UTF-8.
    int argc = 0;
    const unique_argv wideArguments(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    if (!wideArguments)
        return command_line::kBadUsage;
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Narrow(wideArguments.get()[i]));
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());

    std::string command;
    std::string server;
    const command_line::Syntax syntax = {
        "tarnidx_standin_register", {}, {{"COMMAND", &command}, {"DLL", &server, true}}};
    const std::string commands =
        "COMMAND is one of:\n"
        "  register [DLL]  point both classes at the server DLL (default: the one beside\n"
        "                  this program) and check that COM finds it there\n"
        "  unregister      remove both classes\n"
        "  reset           make the stand-in forget every registered component\n"
        "  status          show the classes and the registered components\n";
    if (const std::optional<int> status = command_line::Parse(syntax, argc, argv.data())) {
        if (*status == 0)
            std::fputs(commands.c_str(), stdout);
        return *status;
    }
    if (command == "register")
        return Register(server.empty() ? DefaultServerPath() : Widen(server));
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
