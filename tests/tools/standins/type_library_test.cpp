// The stand-in's type library against the plug-in's own declarations of the
// platform's interfaces: COM's universal marshaller builds its proxies from
// the library, so a method the library puts in another place of the table
// than the C++ declaration reaches another method across an apartment, and
// only there.
//
// Each interface is looked up by the C++ declaration's id. Its methods are
// called through the table as the library describes them (DispCallFunc, with
// the library's offset and argument types) on an object that implements the
// C++ declaration and notes the name of every method called: each must reach
// the method of its own name. One place past the library's last method is
// the object's own first method beyond the interface, so the C++ declaration
// has no more methods than the library either.
#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/owners/owners.h"
#include "tools/standins/type_library/desktop_search_type_library.h"

#include <gtest/gtest.h>

#include <oleauto.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kDispatchMethods = 7; // IUnknown's three and IDispatch's four

// The interface's every method notes its name and does nothing else; it
// reads none of its arguments.
template <typename Interface> struct Recorder : Interface {
    std::string called;

    HRESULT Called(const char* name) {
        called = name;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return Called(__func__); }
    ULONG STDMETHODCALLTYPE AddRef() override {
        Called(__func__);
        return 1;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        Called(__func__);
        return 1;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return Called(__func__); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override {
        return Called(__func__);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return Called(__func__);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return Called(__func__);
    }
    // The first place after the interface's methods (a class's own virtual
    // methods follow its base's in the table).
    virtual HRESULT STDMETHODCALLTYPE PastTheInterface() { return Called(__func__); }
};

struct RegistrationRecorder final : Recorder<tarnidx::IDesktopSearchRegistration> {
    HRESULT STDMETHODCALLTYPE EnableIndexing(void*) override { return Called(__func__); }
};

struct RegistrarRecorder final : Recorder<tarnidx::IDesktopSearchRegistrar> {
    HRESULT STDMETHODCALLTYPE StartRegistration(BSTR, VARIANT) override { return Called(__func__); }
    HRESULT STDMETHODCALLTYPE
    QueryRegistrationObject(BSTR, tarnidx::IDesktopSearchRegistration**) override {
        return Called(__func__);
    }
    HRESULT STDMETHODCALLTYPE CompleteRegistration() override { return Called(__func__); }
    HRESULT STDMETHODCALLTYPE RemoveRegistration(BSTR) override { return Called(__func__); }
};

struct EventRecorder final : Recorder<tarnidx::IDesktopSearchEvent> {
    HRESULT STDMETHODCALLTYPE SetEventProperty(BSTR, VARIANT) override { return Called(__func__); }
    HRESULT STDMETHODCALLTYPE SubmitEvent(long) override { return Called(__func__); }
};

struct EventFactoryRecorder final : Recorder<tarnidx::IDesktopSearchEventFactory> {
    HRESULT STDMETHODCALLTYPE MakeEvent(BSTR, BSTR, IDispatch**) override {
        return Called(__func__);
    }
};

// A recorder as the table's caller sees it: the interface pointer and what
// was called last.
struct Recorded {
    std::shared_ptr<void> owner;
    void* instance = nullptr;
    std::string* called = nullptr;
};

template <typename RecorderType> Recorded Record() {
    auto recorder = std::make_shared<RecorderType>();
    void* const instance = static_cast<IDispatch*>(recorder.get());
    return {recorder, instance, &recorder->called};
}

struct InterfaceCase {
    const char* name;
    IID iid;
    std::function<Recorded()> makeRecorder;
};

const InterfaceCase kInterfaces[] = {
    {"IDesktopSearchRegistration", standin::kRegistrationIid, Record<RegistrationRecorder>},
    {"IDesktopSearchRegistrar", tarnidx::IDesktopSearchRegistrar::iid, Record<RegistrarRecorder>},
    {"IDesktopSearchEvent", tarnidx::IDesktopSearchEvent::iid, Record<EventRecorder>},
    {"IDesktopSearchEventFactory", tarnidx::IDesktopSearchEventFactory::iid,
     Record<EventFactoryRecorder>},
};

std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; text && *text; ++text)
        narrow += static_cast<char>(*text);
    return narrow;
}

std::string GuidText(const GUID& guid) {
    wchar_t text[39] = {};
    // 39 characters always hold a GUID and its terminator.
    ::StringFromGUID2(guid, text, 39);
    return Narrow(text);
}

// A method as the library describes it.
struct LibraryMethod {
    size_t slot = 0;
    std::string name;
    std::vector<VARTYPE> parameters;
};

class TypeLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t self[MAX_PATH];
        const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring path(self, length);
        path.erase(path.find_last_of(L"\\/") + 1);
        path += standin::kTypeLibraryFileName;
        ITypeLib* library = nullptr;
        const HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
        ASSERT_HRESULT_SUCCEEDED(hr) << "the type library is not beside the test";
        library_.reset(library);
    }

    // The interface's methods in the library, in the order of their places.
    static std::vector<LibraryMethod> MethodsOf(ITypeInfo* typeInfo) {
        std::vector<LibraryMethod> methods;
        TYPEATTR* attributes = nullptr;
        if (FAILED(typeInfo->GetTypeAttr(&attributes))) {
            ADD_FAILURE() << "no attributes";
            return methods;
        }
        const WORD count = attributes->cFuncs;
        typeInfo->ReleaseTypeAttr(attributes);
        for (UINT i = 0; i < count; ++i) {
            FUNCDESC* function = nullptr;
            if (FAILED(typeInfo->GetFuncDesc(i, &function))) {
                ADD_FAILURE() << "no description of method " << i;
                continue;
            }
            LibraryMethod method;
            method.slot = static_cast<size_t>(function->oVft) / sizeof(void*);
            for (SHORT p = 0; p < function->cParams; ++p)
                method.parameters.push_back(function->lprgelemdescParam[p].tdesc.vt);
            tarnidx::unique_bstr name;
            if (SUCCEEDED(typeInfo->GetDocumentation(function->memid, name.put(), nullptr, nullptr,
                                                     nullptr)))
                method.name = Narrow(name.get());
            typeInfo->ReleaseFuncDesc(function);
            methods.push_back(method);
        }
        std::sort(methods.begin(), methods.end(),
                  [](const LibraryMethod& a, const LibraryMethod& b) { return a.slot < b.slot; });
        return methods;
    }

    tarnidx::com_ptr<ITypeLib> library_;
};

// Calls the table's place with zero (or empty) arguments of the types given;
// returns the name of the method it reached.
std::string CallPlace(const Recorded& recorded, size_t slot, const std::vector<VARTYPE>& types) {
    *recorded.called = "(nothing)";
    std::vector<VARIANT> arguments(types.size());
    std::vector<VARIANT*> pointers;
    std::vector<VARTYPE> passedAs;
    for (size_t i = 0; i < types.size(); ++i) {
        ::VariantInit(&arguments[i]);
        // Everything here but a VARIANT is one 32-bit word: a BSTR, a
        // pointer, a long, a pointer-sized integer.
        passedAs.push_back(types[i] == VT_VARIANT ? VT_VARIANT : VT_I4);
        if (types[i] != VT_VARIANT)
            arguments[i].vt = VT_I4;
        pointers.push_back(&arguments[i]);
    }
    VARIANT result;
    ::VariantInit(&result);
    const HRESULT hr = ::DispCallFunc(
        recorded.instance, static_cast<ULONG_PTR>(slot) * sizeof(void*), CC_STDCALL, VT_ERROR,
        static_cast<UINT>(types.size()), passedAs.data(), pointers.data(), &result);
    // Wine's DispCallFunc fails a call whose callee took other arguments
    // off the stack than it was given: another method was reached.
    if (FAILED(hr))
        return *recorded.called + " (its arguments differ: DispCallFunc failed)";
    return *recorded.called;
}

TEST_F(TypeLibrary, HoldsExactlyTheInterfacesOfTheDeclarations) {
    std::set<std::string> inLibrary;
    for (UINT i = 0; i < library_->GetTypeInfoCount(); ++i) {
        TYPEKIND kind = TKIND_MAX;
        ASSERT_HRESULT_SUCCEEDED(library_->GetTypeInfoType(i, &kind));
        if (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH)
            continue;
        tarnidx::com_ptr<ITypeInfo> typeInfo;
        ASSERT_HRESULT_SUCCEEDED(library_->GetTypeInfo(i, typeInfo.put()));
        TYPEATTR* attributes = nullptr;
        ASSERT_HRESULT_SUCCEEDED(typeInfo->GetTypeAttr(&attributes));
        inLibrary.insert(GuidText(attributes->guid));
        typeInfo->ReleaseTypeAttr(attributes);
    }
    std::set<std::string> declared;
    for (const InterfaceCase& entry : kInterfaces)
        declared.insert(GuidText(entry.iid));
    EXPECT_EQ(inLibrary, declared);
}

TEST_F(TypeLibrary, PutsEveryMethodInItsPlaceInTheDeclarationsTable) {
    for (const InterfaceCase& entry : kInterfaces) {
        SCOPED_TRACE(entry.name);
        tarnidx::com_ptr<ITypeInfo> typeInfo;
        ASSERT_HRESULT_SUCCEEDED(library_->GetTypeInfoOfGuid(entry.iid, typeInfo.put()))
            << "no interface of the declaration's id " << GuidText(entry.iid);
        const std::vector<LibraryMethod> methods = MethodsOf(typeInfo.get());
        ASSERT_FALSE(methods.empty());
        const Recorded recorded = entry.makeRecorder();
        // Places in order, from the first after IDispatch's: past the end of
        // the C++ table (PastTheInterface) is as far as a call may go.
        for (size_t i = 0; i < methods.size(); ++i) {
            const LibraryMethod& method = methods[i];
            ASSERT_EQ(method.slot, kDispatchMethods + i) << method.name;
            const std::string reached = CallPlace(recorded, method.slot, method.parameters);
            EXPECT_EQ(reached, method.name) << "place " << method.slot;
            ASSERT_NE(reached, "PastTheInterface") << "the declaration has fewer methods";
        }
        EXPECT_EQ(CallPlace(recorded, kDispatchMethods + methods.size(), {}), "PastTheInterface")
            << "the declaration has more methods than the library";
    }
}

} // namespace
