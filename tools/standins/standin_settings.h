// Where the stand-in desktop search keeps its state, and the faults it is told
// to fake. Everything comes from the environment of the process that loads it,
// so that tests running side by side each get their own log and registration.
#pragma once

#include <windows.h>

#include <string>

namespace standin {

// TARNIDX_STANDIN_LOG: the JSON-lines file every record is appended to.
// Default: %TEMP%\tarnidx-standin-events.jsonl.
std::wstring LogPath();

// TARNIDX_STANDIN_REGISTRY: the key under HKEY_CURRENT_USER that holds the
// registered components. Default: Software\TarnidxStandin.
std::wstring RegistryRoot();

// The key of one registered component, below RegistryRoot().
std::wstring RegisteredComponentKey(const std::wstring& componentGuid);
// The key that holds every registered component.
std::wstring RegisteredComponentsKey();

// TARNIDX_STANDIN_FAIL: comma-separated "Call=HRESULT" entries, for example
// "MakeEvent=0x80004005,SetEventProperty.content=0x8007000E". The HRESULT the
// named call is to answer, or S_OK when it is to behave normally. A call named
// "SetEventProperty.<name>" fails only for that property; plain
// "SetEventProperty" fails for every property.
HRESULT InjectedFault(const wchar_t* call);

// The value of an environment variable, empty when it is not set.
std::wstring EnvironmentValue(const wchar_t* name);

} // namespace standin
