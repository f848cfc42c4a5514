#include "allocation_faults.h"

#include <ole2.h>
#include <oleauto.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>

namespace replay {
namespace {

// The real functions, as the plug-in's import table held them.
void* (*g_malloc)(size_t) = nullptr;
void* (*g_calloc)(size_t, size_t) = nullptr;
void* (*g_realloc)(void*, size_t) = nullptr;
void (*g_free)(void*) = nullptr;
char* (*g_strdup)(const char*) = nullptr;
BSTR(WINAPI* g_SysAllocString)(const OLECHAR*) = nullptr;
BSTR(WINAPI* g_SysAllocStringLen)(const OLECHAR*, UINT) = nullptr;
void(WINAPI* g_SysFreeString)(BSTR) = nullptr;
SAFEARRAY*(WINAPI* g_SafeArrayCreate)(VARTYPE, UINT, SAFEARRAYBOUND*) = nullptr;
HRESULT(WINAPI* g_SafeArrayCopy)(SAFEARRAY*, SAFEARRAY**) = nullptr;
HRESULT(WINAPI* g_SafeArrayDestroy)(SAFEARRAY*) = nullptr;
HRESULT(WINAPI* g_VariantClear)(VARIANTARG*) = nullptr;
HRESULT(WINAPI* g_VariantCopyInd)(VARIANT*, const VARIANTARG*) = nullptr;

struct Arming {
    bool armed = false;
    unsigned failAt = 0;
    bool onwards = false;
    unsigned count = 0;
    bool injected = false;
};
thread_local Arming t_arming;

// Counts one allocating call of the plug-in and says whether it is to fail.
bool FailThisAllocation() {
    Arming& arming = t_arming;
    if (!arming.armed)
        return false;
    ++arming.count;
    const bool fail = arming.failAt != 0 && (arming.count == arming.failAt ||
                                             (arming.onwards && arming.count > arming.failAt));
    arming.injected = arming.injected || fail;
    return fail;
}

// What the plug-in holds. Only the plug-in's own imports lead here, so the
// host's allocations for these sets do not recurse.
struct Held {
    CRITICAL_SECTION lock;
    std::set<const void*> heapBlocks;
    std::set<const void*> strings;
    std::set<const void*> arrays;

    Held() { ::InitializeCriticalSection(&lock); }
};
Held& TheHeld() {
    static Held held;
    return held;
}

void Track(std::set<const void*> Held::*set, const void* pointer) {
    if (!pointer)
        return;
    Held& held = TheHeld();
    ::EnterCriticalSection(&held.lock);
    (held.*set).insert(pointer);
    ::LeaveCriticalSection(&held.lock);
}

void Untrack(std::set<const void*> Held::*set, const void* pointer) {
    if (!pointer)
        return;
    Held& held = TheHeld();
    ::EnterCriticalSection(&held.lock);
    (held.*set).erase(pointer);
    ::LeaveCriticalSection(&held.lock);
}

void* HookMalloc(size_t size) {
    if (FailThisAllocation()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = g_malloc(size);
    Track(&Held::heapBlocks, block);
    return block;
}

void* HookCalloc(size_t count, size_t size) {
    if (FailThisAllocation()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = g_calloc(count, size);
    Track(&Held::heapBlocks, block);
    return block;
}

// realloc(p, 0) frees; realloc(nullptr, n) allocates; a failed one keeps p.
void* HookRealloc(void* block, size_t size) {
    if (size != 0 && FailThisAllocation()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* moved = g_realloc(block, size);
    if (size == 0 || moved) {
        Untrack(&Held::heapBlocks, block);
        Track(&Held::heapBlocks, moved);
    }
    return moved;
}

void HookFree(void* block) {
    Untrack(&Held::heapBlocks, block);
    g_free(block);
}

char* HookStrdup(const char* text) {
    if (FailThisAllocation()) {
        errno = ENOMEM;
        return nullptr;
    }
    char* copy = g_strdup(text);
    Track(&Held::heapBlocks, copy);
    return copy;
}

BSTR WINAPI HookSysAllocString(const OLECHAR* text) {
    if (FailThisAllocation())
        return nullptr;
    BSTR string = g_SysAllocString(text);
    Track(&Held::strings, string);
    return string;
}

BSTR WINAPI HookSysAllocStringLen(const OLECHAR* text, UINT length) {
    if (FailThisAllocation())
        return nullptr;
    BSTR string = g_SysAllocStringLen(text, length);
    Track(&Held::strings, string);
    return string;
}

void WINAPI HookSysFreeString(BSTR string) {
    Untrack(&Held::strings, string);
    g_SysFreeString(string);
}

SAFEARRAY* WINAPI HookSafeArrayCreate(VARTYPE type, UINT dimensions, SAFEARRAYBOUND* bounds) {
    if (FailThisAllocation())
        return nullptr;
    SAFEARRAY* array = g_SafeArrayCreate(type, dimensions, bounds);
    Track(&Held::arrays, array);
    return array;
}

HRESULT WINAPI HookSafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
    if (FailThisAllocation()) {
        if (copy)
            *copy = nullptr;
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = g_SafeArrayCopy(source, copy);
    if (SUCCEEDED(hr) && copy)
        Track(&Held::arrays, *copy);
    return hr;
}

// A locked array refuses to go; it is held until a destroy succeeds.
HRESULT WINAPI HookSafeArrayDestroy(SAFEARRAY* array) {
    const HRESULT hr = g_SafeArrayDestroy(array);
    if (SUCCEEDED(hr))
        Untrack(&Held::arrays, array);
    return hr;
}

// Clearing a value gives back the string or array that it owns.
HRESULT WINAPI HookVariantClear(VARIANTARG* value) {
    const VARTYPE type = value ? value->vt : static_cast<VARTYPE>(VT_EMPTY);
    const void* owned = nullptr;
    if (type == VT_BSTR)
        owned = value->bstrVal;
    else if ((type & VT_ARRAY) && !(type & VT_BYREF))
        owned = value->parray;
    const HRESULT hr = g_VariantClear(value);
    if (SUCCEEDED(hr) && owned)
        Untrack(type == VT_BSTR ? &Held::strings : &Held::arrays, owned);
    return hr;
}

// Copying a string value allocates its copy.
HRESULT WINAPI HookVariantCopyInd(VARIANT* destination, const VARIANTARG* source) {
    if (FailThisAllocation())
        return E_OUTOFMEMORY;
    return g_VariantCopyInd(destination, source);
}

// The heap functions come from whichever C runtime the plug-in was built
// with: msvcrt.dll for mingw, the universal CRT's heap set for MSVC.
const char kCRuntime[] = "C runtime";

bool IsCRuntime(const char* dll) {
    return _stricmp(dll, "msvcrt.dll") == 0 || _stricmp(dll, "ucrtbase.dll") == 0 ||
           _stricmp(dll, "api-ms-win-crt-heap-l1-1-0.dll") == 0;
}

struct Interception {
    const char* dll;
    const char* name;
    void* hook;
    void** real;
};

template <typename Function> void** Slot(Function*& real) noexcept {
    return reinterpret_cast<void**>(&real);
}

const Interception kInterceptions[] = {
    {kCRuntime, "malloc", reinterpret_cast<void*>(HookMalloc), Slot(g_malloc)},
    {kCRuntime, "calloc", reinterpret_cast<void*>(HookCalloc), Slot(g_calloc)},
    {kCRuntime, "realloc", reinterpret_cast<void*>(HookRealloc), Slot(g_realloc)},
    {kCRuntime, "free", reinterpret_cast<void*>(HookFree), Slot(g_free)},
    {kCRuntime, "_strdup", reinterpret_cast<void*>(HookStrdup), Slot(g_strdup)},
    {"oleaut32.dll", "SysAllocString", reinterpret_cast<void*>(HookSysAllocString),
     Slot(g_SysAllocString)},
    {"oleaut32.dll", "SysAllocStringLen", reinterpret_cast<void*>(HookSysAllocStringLen),
     Slot(g_SysAllocStringLen)},
    {"oleaut32.dll", "SysFreeString", reinterpret_cast<void*>(HookSysFreeString),
     Slot(g_SysFreeString)},
    {"oleaut32.dll", "SafeArrayCreate", reinterpret_cast<void*>(HookSafeArrayCreate),
     Slot(g_SafeArrayCreate)},
    {"oleaut32.dll", "SafeArrayCopy", reinterpret_cast<void*>(HookSafeArrayCopy),
     Slot(g_SafeArrayCopy)},
    {"oleaut32.dll", "SafeArrayDestroy", reinterpret_cast<void*>(HookSafeArrayDestroy),
     Slot(g_SafeArrayDestroy)},
    {"oleaut32.dll", "VariantClear", reinterpret_cast<void*>(HookVariantClear),
     Slot(g_VariantClear)},
    {"oleaut32.dll", "VariantCopyInd", reinterpret_cast<void*>(HookVariantCopyInd),
     Slot(g_VariantCopyInd)},
};

// The functions that give back what the others hand out: without them every
// allocation would look leaked.
bool IsRelease(const char* name) {
    return std::strcmp(name, "free") == 0 || std::strcmp(name, "SysFreeString") == 0 ||
           std::strcmp(name, "VariantClear") == 0 || std::strcmp(name, "SafeArrayDestroy") == 0;
}

bool WriteSlot(void** slot, void* value) {
    DWORD protection = 0;
    if (!::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
        return false;
    *slot = value;
    ::VirtualProtect(slot, sizeof *slot, protection, &protection);
    return true;
}

} // namespace

bool InterceptAllocations(HMODULE plugin, std::string& names, std::string& error) {
    auto* const base = reinterpret_cast<BYTE*>(plugin);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        error = "the plug-in imports nothing";
        return false;
    }
    bool found[sizeof kInterceptions / sizeof kInterceptions[0]] = {};
    for (auto* module = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         module->Name != 0; ++module) {
        const char* dll = reinterpret_cast<const char*>(base + module->Name);
        const DWORD namesOffset =
            module->OriginalFirstThunk ? module->OriginalFirstThunk : module->FirstThunk;
        auto* byName = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesOffset);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; byName->u1.AddressOfData != 0; ++byName, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(byName->u1.Ordinal))
                continue;
            const auto* import =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + byName->u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(import->Name);
            for (size_t i = 0; i < sizeof kInterceptions / sizeof kInterceptions[0]; ++i) {
                const Interception& interception = kInterceptions[i];
                const bool fromDll = interception.dll == kCRuntime
                                         ? IsCRuntime(dll)
                                         : _stricmp(dll, interception.dll) == 0;
                if (!fromDll || std::strcmp(name, interception.name) != 0)
                    continue;
                void** function = reinterpret_cast<void**>(&slot->u1.Function);
                *interception.real = *function;
                if (!WriteSlot(function, interception.hook)) {
                    error = std::string("cannot rewrite the import of ") + name;
                    return false;
                }
                found[i] = true;
            }
        }
    }
    for (size_t i = 0; i < sizeof kInterceptions / sizeof kInterceptions[0]; ++i) {
        if (found[i]) {
            names += names.empty() ? "" : " ";
            names += kInterceptions[i].name;
        } else if (IsRelease(kInterceptions[i].name)) {
            error = std::string("the plug-in does not import ") + kInterceptions[i].name;
            return false;
        }
    }
    return true;
}

void ArmAllocationFaults(unsigned failAt, bool onwards) {
    Arming& arming = t_arming;
    arming = Arming();
    arming.armed = true;
    arming.failAt = failAt;
    arming.onwards = onwards;
}

AllocationRound DisarmAllocationFaults() {
    Arming& arming = t_arming;
    AllocationRound round;
    round.allocations = arming.count;
    round.injected = arming.injected;
    arming = Arming();
    return round;
}

AllocationsHeld AllocationsHeldByPlugin() {
    Held& held = TheHeld();
    ::EnterCriticalSection(&held.lock);
    AllocationsHeld now;
    now.heapBlocks = static_cast<long>(held.heapBlocks.size());
    now.strings = static_cast<long>(held.strings.size());
    now.arrays = static_cast<long>(held.arrays.size());
    ::LeaveCriticalSection(&held.lock);
    return now;
}

} // namespace replay
