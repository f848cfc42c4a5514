/*
 * Answers the library's COM calls from a script and logs what each call brought. CoCreateInstance
 * reaches a ClassObject, which makes a registrar or an event factory double, and those in turn
 * make registration and event doubles. Their interface methods share one pattern: take the lock,
 * append a record through Begin, fill it in, then return the scripted answer. Script, record and
 * list of doubles are process-wide, so Reset has to part one test from the next; ScopedDoubles
 * calls it on entry and exit, which means a script must be set after that object is constructed.
 */
#include "tests/support/com_doubles.h"

#include "tarnidx/desktopsearch/desktop_search_interfaces.h"
#include "tarnidx/owners/owners.h"
#include "tools/standins/com_object.h"

#include <mutex>
#include <utility>

namespace tarnidx::test {
namespace {

// Recursive, since a double that makes another double records both.
std::recursive_mutex g_mutex;
using Lock = std::lock_guard<std::recursive_mutex>;

// The state from here to g_nextSerial, and g_objects below, belongs to all doubles together and is
// changed under g_mutex. Only CurrentScript gives access to any of it without the lock.
Script g_script;
std::vector<CallRecord> g_calls;
std::vector<std::string> g_destroyed;
long g_overReleases = 0;
int g_nextSerial = 0;

// The bookkeeping every double shares, apart from its COM face.
struct Tracked {
    explicit Tracked(const char* kindName) : kind(kindName) {}
    // Virtual because Reset deletes doubles through Tracked pointers.
    virtual ~Tracked() = default;
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;

    // The kind and serial together, such as "Event#3"; Destroyed and DescribeLiveObjects report
    // doubles by this name.
    std::string Name() const { return kind + ("#" + std::to_string(serial)); }

    const char* kind;
    int serial = 0;
    // A new double already carries its creator's reference, so a method can hand it out without an
    // AddRef.
    LONG refs = 1;
    bool gone = false; // the last reference went; kept so late calls are seen, not crashes
};

// Every double made since the last reset, gone or not.
std::vector<Tracked*> g_objects;

// Takes the length from the BSTR itself, so embedded null characters survive. A null BSTR gives
// isNull true, an empty one gives isNull false with empty text.
TextArg ToTextArg(BSTR text) {
    TextArg arg;
    arg.isNull = text == nullptr;
    if (text)
        arg.text.assign(text, ::SysStringLen(text));
    return arg;
}

void RecordArray(SAFEARRAY* array, ValueRecord& record) {
    record.dims = ::SafeArrayGetDim(array);
    // Has to be read before SafeArrayAccessData below, which itself adds a lock to the array.
    record.locks = array->cLocks;
    ::SafeArrayGetLBound(array, 1, &record.lowerBound);
    ::SafeArrayGetUBound(array, 1, &record.upperBound);
    ::SafeArrayGetVartype(array, &record.elementVt);
    // Other arrays keep only their shape, with the bounds of the first dimension; the loop below
    // relies on one row of VARIANTs.
    if (record.dims != 1 || record.elementVt != VT_VARIANT)
        return;
    // Read in place: a copy would turn a null BSTR into an empty one.
    void* data = nullptr;
    if (FAILED(::SafeArrayAccessData(array, &data)))
        return;
    const VARIANT* elements = static_cast<const VARIANT*>(data);
    // Counts from zero whatever the lower bound is, since the data pointer addresses the first
    // element. Bounds 1 to 3 give indexes 0, 1 and 2; an empty array with bounds 0 to -1 gives
    // none.
    for (LONG index = 0; index <= record.upperBound - record.lowerBound; ++index) {
        record.elementTypes.push_back(elements[index].vt);
        // Adds an entry for elements that are not strings too, so that elementTexts and
        // elementTypes stay in step by index.
        record.elementTexts.push_back(
            elements[index].vt == VT_BSTR ? ToTextArg(elements[index].bstrVal) : TextArg{});
    }
    ::SafeArrayUnaccessData(array);
}

// Copies out what a test may want to compare, since the caller's VARIANT need not outlive the
// call. A type without a case here leaves only its vt in the record.
ValueRecord ToValueRecord(const VARIANT& value) {
    ValueRecord record;
    record.vt = value.vt;
    switch (value.vt) {
    case VT_BSTR:
        record.text = ToTextArg(value.bstrVal);
        break;
    case VT_DATE:
        record.date = value.date;
        break;
    case VT_UI4:
        record.ui4 = value.ulVal;
        break;
    case VT_ERROR:
        record.scode = value.scode;
        break;
    default:
        // With VT_BYREF the union holds a pointer to the array pointer, so parray may be read only
        // without that flag. A null array is recorded by its vt alone.
        if ((value.vt & VT_ARRAY) && !(value.vt & VT_BYREF) && value.parray)
            RecordArray(value.parray, record);
        break;
    }
    return record;
}

// Every double counts its references under the lock and is never freed while
// a test runs, so that a late call or an extra Release shows in the record.
template <typename Interface>
class DoubleObject : public standin::com_object<Interface>, public Tracked {
  public:
    // Serials start at 1 after each Reset, which leaves 0 in a CallRecord to mean that no double
    // was called, as with CreateInstance. Registering here puts a double in the live counts as
    // soon as it is made.
    explicit DoubleObject(const char* kindName) : Tracked(kindName) {
        Lock lock(g_mutex);
        serial = ++g_nextSerial;
        g_objects.push_back(this);
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        Lock lock(g_mutex);
        // Ordinary reference counting stays out of the record. Only an AddRef after the last
        // reference went is logged, with afterRelease set, and it does not bring the double back:
        // gone stays true.
        if (gone)
            Begin("AddRef");
        return static_cast<ULONG>(++refs);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        Lock lock(g_mutex);
        // Stops the count at zero, so one Release too many adds to g_overReleases and is not taken
        // for a second destruction.
        if (refs == 0) {
            ++g_overReleases;
            return 0;
        }
        // The last reference only marks the double as gone and notes the order; the memory stays
        // until Reset.
        if (--refs == 0) {
            gone = true;
            g_destroyed.push_back(Name());
        }
        return static_cast<ULONG>(refs);
    }

  protected:
    // Appends a record for a call on this double and returns it for filling
    // in; the caller holds the lock.
    CallRecord& Begin(const char* method) {
        CallRecord call;
        call.method = method;
        call.object = serial;
        call.afterRelease = gone;
        g_calls.push_back(std::move(call));
        // The reference points into g_calls, so it holds only until the next record is appended.
        // Fill it in before anything that could call Begin again.
        return g_calls.back();
    }
};

class RegistrationDouble : public DoubleObject<tarnidx::IDesktopSearchRegistration> {
  public:
    RegistrationDouble() : DoubleObject("Registration") {}

    HRESULT STDMETHODCALLTYPE EnableIndexing(void* reserved) override {
        Lock lock(g_mutex);
        Begin("EnableIndexing").pointer = reserved;
        return g_script.enableIndexing;
    }
};

class RegistrarDouble : public DoubleObject<tarnidx::IDesktopSearchRegistrar> {
  public:
    RegistrarDouble() : DoubleObject("Registrar") {}

    HRESULT STDMETHODCALLTYPE StartRegistration(BSTR componentGuid, VARIANT description) override {
        Lock lock(g_mutex);
        CallRecord& call = Begin("StartRegistration");
        call.texts.push_back(ToTextArg(componentGuid));
        call.value = ToValueRecord(description);
        return g_script.startRegistration;
    }
    HRESULT STDMETHODCALLTYPE QueryRegistrationObject(
        BSTR registrationType, tarnidx::IDesktopSearchRegistration** registration) override {
        Lock lock(g_mutex);
        CallRecord& call = Begin("QueryRegistrationObject");
        call.texts.push_back(ToTextArg(registrationType));
        // The call is already recorded at this point, so a null out pointer still shows in the
        // record.
        if (!registration)
            return E_POINTER;
        call.outSlotWasNull = *registration == nullptr;
        // The result and the object are scripted apart. With E_FAIL and
        // registrationObjectOnFailure set, the caller gets an object along with the failure and
        // has to release it; S_OK with registrationObjectOnSuccess cleared leaves the slot null.
        const HRESULT result = g_script.queryRegistrationObject;
        *registration = nullptr;
        if (SUCCEEDED(result) ? g_script.registrationObjectOnSuccess
                              : g_script.registrationObjectOnFailure)
            *registration = new RegistrationDouble;
        return result;
    }
    HRESULT STDMETHODCALLTYPE CompleteRegistration() override {
        Lock lock(g_mutex);
        Begin("CompleteRegistration");
        return g_script.completeRegistration;
    }
    HRESULT STDMETHODCALLTYPE RemoveRegistration(BSTR componentGuid) override {
        Lock lock(g_mutex);
        Begin("RemoveRegistration").texts.push_back(ToTextArg(componentGuid));
        return g_script.removeRegistration;
    }
};

class EventDouble : public DoubleObject<tarnidx::IDesktopSearchEvent> {
  public:
    explicit EventDouble(bool givesEventInterface)
        : DoubleObject("Event"), givesEventInterface_(givesEventInterface) {}

    HRESULT STDMETHODCALLTYPE SetEventProperty(BSTR name, VARIANT value) override {
        Lock lock(g_mutex);
        CallRecord& call = Begin("SetEventProperty");
        call.texts.push_back(ToTextArg(name));
        call.value = ToValueRecord(value);
        // Looks the answer up after recording, so a property that is refused still appears in
        // PropertyNames and Property. Names match exactly, case included.
        const auto answer = g_script.setEventProperty.find(call.texts.back().text);
        return answer == g_script.setEventProperty.end() ? S_OK : answer->second;
    }
    HRESULT STDMETHODCALLTYPE SubmitEvent(long flags) override {
        Lock lock(g_mutex);
        Begin("SubmitEvent").number = flags;
        return g_script.submitEvent;
    }

  protected:
    // An event built without its interface can still be handed out as the IDispatch that MakeEvent
    // returns, but a request for IDesktopSearchEvent is refused. Requests for other interfaces are
    // not refused here.
    HRESULT RefuseInterface(REFIID iid) override {
        return !givesEventInterface_ && iid == tarnidx::IDesktopSearchEvent::iid ? E_NOINTERFACE
                                                                                 : S_OK;
    }

  private:
    bool givesEventInterface_;
};

class EventFactoryDouble : public DoubleObject<tarnidx::IDesktopSearchEventFactory> {
  public:
    EventFactoryDouble() : DoubleObject("EventFactory") {}

    HRESULT STDMETHODCALLTYPE MakeEvent(BSTR componentGuid, BSTR schemaName,
                                        IDispatch** event) override {
        Lock lock(g_mutex);
        CallRecord& call = Begin("MakeEvent");
        call.texts.push_back(ToTextArg(componentGuid));
        call.texts.push_back(ToTextArg(schemaName));
        if (!event)
            return E_POINTER;
        call.outSlotWasNull = *event == nullptr;
        MakeEventAnswer answer;
        // Each call with a valid out pointer uses up one scripted answer. With a single queued
        // answer of E_FAIL and None, the first call fails without an object, and the second falls
        // back to the default, S_OK with an event.
        if (!g_script.makeEvent.empty()) {
            answer = g_script.makeEvent.front();
            g_script.makeEvent.pop_front();
        }
        *event = nullptr;
        // Hands the object out whatever the result says, so a failure can come with an event that
        // the caller must release.
        if (answer.object != MadeObject::None)
            *event = new EventDouble(answer.object == MadeObject::Event);
        return answer.result;
    }
};

// A class object as CoRegisterClassObject wants it. It lives for the whole
// process, so it counts no references of its own.
template <typename Double> class ClassObject : public standin::com_object<IClassFactory> {
  public:
    // Keeps a pointer to a member of Script and not a value, so every CreateInstance reads the
    // answer the script holds at that moment.
    ClassObject(const char* createMethod, HRESULT Script::*answer)
        : createMethod_(createMethod), answer_(answer) {}

    // Constant counts above zero tell callers that the object is still alive.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // Only requests that pass the argument checks are recorded. A scripted failure is recorded
        // as well, but makes no double.
        Lock lock(g_mutex);
        CallRecord call;
        call.method = createMethod_;
        g_calls.push_back(std::move(call));
        const HRESULT answer = g_script.*answer_;
        if (FAILED(answer))
            return answer;
        // An owner holds the new double while iid is asked for, so a refused interface leaves
        // nothing behind. The lock is still held here, and the double's constructor and counting
        // take it again.
        tarnidx::com_ptr<Double> created;
        created.reset(new Double);
        return created->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    const char* createMethod_;
    HRESULT Script::*answer_;
};

ClassObject<RegistrarDouble> g_registrarClass("CreateRegistrar", &Script::createRegistrar);
ClassObject<EventFactoryDouble> g_eventFactoryClass("CreateEventFactory",
                                                    &Script::createEventFactory);

} // namespace

// Gives the live script, not a copy, and takes no lock: set answers while no other thread is
// calling a double. Reset assigns over the same object, so the reference stays valid but its
// settings are lost.
Script& CurrentScript() {
    return g_script;
}

// Returns a copy, so the caller can walk it while later calls are still being recorded.
std::vector<CallRecord> Calls() {
    Lock lock(g_mutex);
    return g_calls;
}

std::vector<std::string> MethodsCalled() {
    Lock lock(g_mutex);
    std::vector<std::string> names;
    names.reserve(g_calls.size());
    for (const CallRecord& call : g_calls)
        names.push_back(call.method);
    return names;
}

std::vector<CallRecord> CallsOf(const std::string& method) {
    Lock lock(g_mutex);
    std::vector<CallRecord> found;
    for (const CallRecord& call : g_calls) {
        if (call.method == method)
            found.push_back(call);
    }
    return found;
}

std::vector<std::wstring> PropertyNames() {
    std::vector<std::wstring> names;
    // The index is valid because SetEventProperty stores its name in every record; a null name
    // shows up here as empty text.
    for (const CallRecord& call : CallsOf("SetEventProperty"))
        names.push_back(call.texts.at(0).text);
    return names;
}

std::optional<ValueRecord> Property(const std::wstring& name) {
    std::optional<ValueRecord> found;
    for (const CallRecord& call : CallsOf("SetEventProperty")) {
        // Goes on after a match so that the last value set wins. For one name set to 1 and then 2,
        // the result is 2.
        if (call.texts.at(0).text == name)
            found = call.value;
    }
    return found;
}

std::vector<std::string> Destroyed() {
    Lock lock(g_mutex);
    return g_destroyed;
}

long LiveObjects() {
    Lock lock(g_mutex);
    long live = 0;
    for (const Tracked* object : g_objects)
        live += object->gone ? 0 : 1;
    return live;
}

// Sums the counts of live doubles: two of them holding 1 and 2 references give 3. A gone double
// adds nothing, even if a late AddRef raised its count.
long OutstandingReferences() {
    Lock lock(g_mutex);
    long references = 0;
    for (const Tracked* object : g_objects)
        references += object->gone ? 0 : object->refs;
    return references;
}

long OverReleases() {
    Lock lock(g_mutex);
    return g_overReleases;
}

std::string DescribeLiveObjects() {
    Lock lock(g_mutex);
    std::string text;
    for (const Tracked* object : g_objects) {
        if (!object->gone)
            text +=
                object->Name() + " still holds " + std::to_string(object->refs) + " reference(s)\n";
    }
    return text;
}

// Deletes only doubles that are gone, so call it when nobody can still hold a pointer to one of
// those.
void Reset() {
    Lock lock(g_mutex);
    for (Tracked* object : g_objects) {
        if (object->gone)
            delete object;
    }
    // A double still referenced was leaked by its user; it stays allocated in
    // case that user calls it again, but no longer counts in the next test.
    g_objects.clear();
    g_calls.clear();
    g_destroyed.clear();
    g_overReleases = 0;
    g_nextSerial = 0;
    g_script = Script{};
}

// The two registrations succeed or fail separately. A cookie of 0 marks the one that failed, which
// makes Registered false and tells the destructor to skip it.
ScopedClassObjects::ScopedClassObjects() {
    if (FAILED(::CoRegisterClassObject(tarnidx::kRegistrarClsid, &g_registrarClass,
                                       CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                       &registrarCookie_)))
        registrarCookie_ = 0;
    if (FAILED(::CoRegisterClassObject(tarnidx::kEventFactoryClsid, &g_eventFactoryClass,
                                       CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                       &eventFactoryCookie_)))
        eventFactoryCookie_ = 0;
}

ScopedClassObjects::~ScopedClassObjects() {
    if (eventFactoryCookie_)
        ::CoRevokeClassObject(eventFactoryCookie_);
    if (registrarCookie_)
        ::CoRevokeClassObject(registrarCookie_);
}

// The apartment is entered first because class objects are registered in the calling thread's
// apartment. A failure is kept in initResult_ for Ready to report.
ScopedDoubles::ScopedDoubles(DWORD apartment) : initResult_(::CoInitializeEx(nullptr, apartment)) {
    Reset();
    classObjects_.emplace();
}

ScopedDoubles::~ScopedDoubles() {
    // Revokes first, while the apartment still exists and before the doubles go.
    classObjects_.reset();
    Reset();
    // S_FALSE, for a thread already initialised, also counts as success and needs its matching
    // CoUninitialize; a failed CoInitializeEx must not have one.
    if (SUCCEEDED(initResult_))
        ::CoUninitialize();
}

} // namespace tarnidx::test
