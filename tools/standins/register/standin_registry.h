// The stand-in's entries below a classes root (the user's or the machine's
// Software\Classes): what it writes there and how it takes them out again.
// Every function takes the root as a handle, so that a test can hand it a
// scratch key in place of HKCU or HKLM.
#pragma once

#include "tools/command_line/command_line.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace standin {

inline constexpr wchar_t kServerFileName[] = L"tarnidx_standin_server.dll";
inline constexpr wchar_t kLocalServerFileName[] = L"tarnidx_standin_local_server.exe";

// The registration tool's exit statuses. 2 is also what the command-line
// parser answers to a bad command line.
enum ExitStatus : int {
    kDone = 0,
    kCannotWrite = 1,        // a file missing, a key that cannot be written
    kComDoesNotFindThem = 2, // written, but COM serves something else
    kRefused = 3,            // another registration holds the keys; nothing changed
    kRemovalFailed = 4,      // a key of ours could not be deleted
};

// How COM serves the platform's objects: in-process "Both" or "Apartment", or
// the registrar from a local server.
enum class Platform { Both, Apartment, LocalServer };
inline const command_line::Word<Platform> kPlatformNames[] = {
    {"both", Platform::Both},
    {"apartment", Platform::Apartment},
    {"local-server", Platform::LocalServer},
};

// A root below which COM reads Software\Classes.
struct ClassesRoot {
    HKEY key;
    const char* name; // for the report: "HKCU", "HKLM"
};
inline const ClassesRoot kUserClasses = {HKEY_CURRENT_USER, "HKCU"};
inline const ClassesRoot kMachineClasses = {HKEY_LOCAL_MACHINE, "HKLM"};

// What one registration is made of: the server DLL, and beside it the local
// server and the type library.
struct ServerFiles {
    std::wstring dll;
    std::wstring localServer;
    std::wstring typeLibrary;
    std::wstring folder;
};

// The trees the stand-in writes below a root, each of which it owns whole.
enum class KeyKind { Class, Interface, TypeLibrary };
struct OurKey {
    std::wstring path; // below the root: Software\Classes\CLSID\{...}
    KeyKind kind;
};
std::vector<OurKey> OurKeys();

std::wstring GuidText(const GUID& guid);
std::wstring ClassKey(const CLSID& clsid);
const char* PlatformName(Platform platform);
bool IsLocalServer(Platform platform, const CLSID& clsid);

// A REG_SZ value (nullptr: the default value); empty when it is missing.
std::wstring ReadText(HKEY parent, const std::wstring& path, const wchar_t* name);
// The name of a key's subkey at index; false when there is none.
bool SubkeyName(HKEY key, DWORD index, std::wstring& name);
// ERROR_SUCCESS once the tree is gone, ERROR_FILE_NOT_FOUND when it was not
// there, else the first error met (what could be deleted is gone).
LONG DeleteTree(HKEY parent, const std::wstring& path);

// Writes both classes as the platform serves them, the type library and the
// interfaces' marshalling, reporting each to out. False at the first key that
// cannot be written.
bool WriteClasses(const ClassesRoot& root, const ServerFiles& files, Platform platform,
                  std::FILE* out);

} // namespace standin
