// In-process stand-ins for the desktop search platform's four COM objects.
//
// The class objects are registered with CoRegisterClassObject, so the
// library's own CoCreateInstance reaches them through the real COM runtime.
// Every call is recorded in order with its arguments, every answer comes from
// the running test's script, and every object counts its references, so a
// test can show both what the library asked for and that it let go of it.
//
// Class objects are registered per apartment: a test thread that enters an
// apartment of its own must register them there too (ScopedClassObjects).
#pragma once

#include <ole2.h>
#include <oleauto.h>
#include <windows.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnidx::test {

// A BSTR as the double received it; a null BSTR and an empty one differ.
struct TextArg {
    std::wstring text;
    bool isNull = true;
};

inline TextArg Text(std::wstring text) {
    return TextArg{std::move(text), false};
}
inline TextArg NullText() {
    return TextArg{};
}
inline bool operator==(const TextArg& left, const TextArg& right) {
    return left.isNull == right.isNull && left.text == right.text;
}
inline bool operator!=(const TextArg& left, const TextArg& right) {
    return !(left == right);
}

// A VARIANT as the double received it.
struct ValueRecord {
    VARTYPE vt = VT_EMPTY;
    TextArg text;       // VT_BSTR
    double date = 0.0;  // VT_DATE
    ULONG ui4 = 0;      // VT_UI4
    SCODE scode = S_OK; // VT_ERROR
    // VT_ARRAY: the array's shape and, for arrays of VARIANT, every element.
    UINT dims = 0;
    LONG lowerBound = 0;
    LONG upperBound = -1;
    VARTYPE elementVt = VT_EMPTY;
    ULONG locks = 0; // a copy made for the call is not locked
    std::vector<VARTYPE> elementTypes;
    std::vector<TextArg> elementTexts;
};

struct CallRecord {
    // "CreateRegistrar", "CreateEventFactory" (the class objects' CreateInstance),
    // or the name of the interface method.
    std::string method;
    int object = 0;                // serial of the double that was called
    std::vector<TextArg> texts;    // BSTR arguments, in order
    ValueRecord value;             // StartRegistration's description, SetEventProperty's value
    long number = 0;               // SubmitEvent's flags
    const void* pointer = nullptr; // EnableIndexing's argument
    bool outSlotWasNull = true;    // the out parameter held null on entry
    bool afterRelease = false;     // called on a double whose last reference was gone
};

enum class MadeObject {
    None,                  // MakeEvent hands out no object
    Event,                 // an event that gives the event interface
    EventWithoutInterface, // an object that refuses the event interface
};

struct MakeEventAnswer {
    HRESULT result = S_OK;
    MadeObject object = MadeObject::Event;
};

// What the doubles answer; reset to all-success before each test.
struct Script {
    HRESULT createRegistrar = S_OK;
    HRESULT createEventFactory = S_OK;
    HRESULT startRegistration = S_OK;
    HRESULT queryRegistrationObject = S_OK;
    // Hand out a registration object even when QueryRegistrationObject fails,
    // or none although it succeeds.
    bool registrationObjectOnFailure = false;
    bool registrationObjectOnSuccess = true;
    HRESULT enableIndexing = S_OK;
    HRESULT completeRegistration = S_OK;
    HRESULT removeRegistration = S_OK;
    // One answer per MakeEvent call; once empty, success with an event.
    std::deque<MakeEventAnswer> makeEvent;
    // By property name; properties not named succeed.
    std::map<std::wstring, HRESULT> setEventProperty;
    HRESULT submitEvent = S_OK;
};

Script& CurrentScript();

std::vector<CallRecord> Calls();
std::vector<std::string> MethodsCalled();                   // the calls' names, in order
std::vector<CallRecord> CallsOf(const std::string& method); // the calls of one method

// The names given to SetEventProperty, in order, and the value of the last
// call with a name (none when it was never set).
std::vector<std::wstring> PropertyNames();
std::optional<ValueRecord> Property(const std::wstring& name);

// "Registrar#1", "Event#3"... in the order in which their last reference went.
std::vector<std::string> Destroyed();

long LiveObjects();           // doubles made and not yet released to zero
long OutstandingReferences(); // references held on those doubles
long OverReleases();          // Release calls on a double that had none left
// One line per double still alive, for failure messages.
std::string DescribeLiveObjects();

// Clears the record and the script, and frees the doubles that are gone.
// Doubles still referenced are left alone: someone may still call them.
void Reset();

// The two class objects, registered in the calling thread's apartment.
class ScopedClassObjects {
  public:
    ScopedClassObjects();
    ~ScopedClassObjects();
    ScopedClassObjects(const ScopedClassObjects&) = delete;
    ScopedClassObjects& operator=(const ScopedClassObjects&) = delete;

    bool Registered() const { return registrarCookie_ != 0 && eventFactoryCookie_ != 0; }

  private:
    DWORD registrarCookie_ = 0;
    DWORD eventFactoryCookie_ = 0;
};

// A test's whole environment: enters an apartment on this thread, resets the
// record and registers the class objects; revokes and leaves at the end.
class ScopedDoubles {
  public:
    explicit ScopedDoubles(DWORD apartment = COINIT_APARTMENTTHREADED);
    ~ScopedDoubles();
    ScopedDoubles(const ScopedDoubles&) = delete;
    ScopedDoubles& operator=(const ScopedDoubles&) = delete;

    HRESULT InitResult() const { return initResult_; }
    bool Ready() const { return SUCCEEDED(initResult_) && classObjects_->Registered(); }

  private:
    HRESULT initResult_;
    // Optional so that the revocation can run before the apartment is left.
    std::optional<ScopedClassObjects> classObjects_;
};

} // namespace tarnidx::test
