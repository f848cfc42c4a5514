#include "tarnidx/desktopsearch/registration.h"

#include "tests/support/case_name.h"
#include "tests/support/com_doubles_fixture.h"
#include "tests/support/platform_text.h"

#include <string>
#include <vector>

namespace {

using namespace tarnidx::test;
using Methods = std::vector<std::string>;

const Methods kWholeRegistration = {"CreateRegistrar", "StartRegistration",
                                    "QueryRegistrationObject", "EnableIndexing",
                                    "CompleteRegistration"};

class RegistrationTest : public DoublesFixture {};

TEST_F(RegistrationTest, RegistersWithTheDescriptionAsThePlatformReceivesIt) {
    tarnidx::RegisterWithDesktopSearch();
    EXPECT_EQ(MethodsCalled(), kWholeRegistration);

    const auto started = CallsOf("StartRegistration");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].texts.at(0), Text(Widen(kComponentGuid)));
    const ValueRecord& description = started[0].value;
    EXPECT_EQ(description.vt, 0x200C); // VT_ARRAY | VT_VARIANT
    EXPECT_EQ(description.dims, 1u);
    EXPECT_EQ(description.lowerBound, 0);
    EXPECT_EQ(description.upperBound, 5);
    EXPECT_EQ(description.elementVt, VT_VARIANT);
    // A copy for the call: the array the library keeps locked is not handed out.
    EXPECT_EQ(description.locks, 0u);
    EXPECT_EQ(description.elementTypes, std::vector<VARTYPE>(6, VT_BSTR));
    EXPECT_EQ(
        description.elementTexts,
        (std::vector<TextArg>{Text(L"Title"), Text(L"Tarnwick Indexing Plugin for Google Desktop"),
                              Text(L"Description"), Text(L"Indexes Tarnwick Conversation"),
                              Text(L"Icon"), Text(L"")}));

    const auto queried = CallsOf("QueryRegistrationObject");
    ASSERT_EQ(queried.size(), 1u);
    EXPECT_EQ(queried[0].texts.at(0), Text(L"GoogleDesktop.IndexingRegistration"));
    EXPECT_TRUE(queried[0].outSlotWasNull);

    const auto enabled = CallsOf("EnableIndexing");
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_EQ(enabled[0].pointer, nullptr);
    EXPECT_EQ(enabled[0].object, 2); // on the registration object, not the registrar
    EXPECT_EQ(CallsOf("CompleteRegistration").at(0).object, 1);

    // The registration object goes before the registrar that handed it out.
    EXPECT_EQ(Destroyed(), (Methods{"Registration#2", "Registrar#1"}));
}

TEST_F(RegistrationTest, SuccessCodesOtherThanSOkCountAsSuccess) {
    CurrentScript().startRegistration = S_FALSE;
    CurrentScript().queryRegistrationObject = S_FALSE;
    CurrentScript().enableIndexing = S_FALSE;
    CurrentScript().completeRegistration = S_FALSE;
    tarnidx::RegisterWithDesktopSearch();
    EXPECT_EQ(MethodsCalled(), kWholeRegistration);
}

struct FailingStepCase {
    const char* name;
    HRESULT Script::*failingStep;
    bool objectDespiteFailure; // QueryRegistrationObject hands out an object anyway
    size_t stepsCalled;        // of kWholeRegistration
};

using FailingRegistrationStepTest = DoublesCaseTest<FailingStepCase>;

TEST_P(FailingRegistrationStepTest, EndsTheSequenceThere) {
    const FailingStepCase& row = GetParam();
    CurrentScript().*row.failingStep = E_FAIL;
    CurrentScript().registrationObjectOnFailure = row.objectDespiteFailure;

    tarnidx::RegisterWithDesktopSearch();
    EXPECT_EQ(MethodsCalled(),
              Methods(kWholeRegistration.begin(),
                      kWholeRegistration.begin() + static_cast<std::ptrdiff_t>(row.stepsCalled)));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailingRegistrationStepTest,
    ::testing::Values(
        FailingStepCase{"RegistrarNotCreatable", &Script::createRegistrar, false, 1},
        FailingStepCase{"StartRegistration", &Script::startRegistration, false, 2},
        FailingStepCase{"QueryRegistrationObject", &Script::queryRegistrationObject, false, 3},
        FailingStepCase{"QueryRegistrationObjectWithAnObject", &Script::queryRegistrationObject,
                        true, 3},
        FailingStepCase{"EnableIndexing", &Script::enableIndexing, false, 4},
        FailingStepCase{"CompleteRegistration", &Script::completeRegistration, false, 5}),
    CaseName());

TEST_F(RegistrationTest, NoRegistrationObjectDespiteSuccessEndsTheSequenceThere) {
    CurrentScript().registrationObjectOnSuccess = false;
    tarnidx::RegisterWithDesktopSearch();
    EXPECT_EQ(MethodsCalled(), Methods(kWholeRegistration.begin(), kWholeRegistration.begin() + 3));
}

struct UnregistrationCase {
    const char* name;
    HRESULT createRegistrar;
    HRESULT removeRegistration;
    Methods expected;
};

using UnregistrationTest = DoublesCaseTest<UnregistrationCase>;

TEST_P(UnregistrationTest, RemovesTheComponentsRegistration) {
    const UnregistrationCase& row = GetParam();
    CurrentScript().createRegistrar = row.createRegistrar;
    CurrentScript().removeRegistration = row.removeRegistration;

    tarnidx::UnregisterFromDesktopSearch();
    EXPECT_EQ(MethodsCalled(), row.expected);
    for (const auto& removed : CallsOf("RemoveRegistration"))
        EXPECT_EQ(removed.texts.at(0), Text(Widen(kComponentGuid)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnregistrationTest,
    ::testing::Values(
        UnregistrationCase{"Removed", S_OK, S_OK, {"CreateRegistrar", "RemoveRegistration"}},
        UnregistrationCase{
            "RemovalSucceedsWithSFalse", S_OK, S_FALSE, {"CreateRegistrar", "RemoveRegistration"}},
        UnregistrationCase{
            "RemovalRefused", S_OK, E_FAIL, {"CreateRegistrar", "RemoveRegistration"}},
        UnregistrationCase{
            "RegistrarNotCreatable", REGDB_E_CLASSNOTREG, S_OK, {"CreateRegistrar"}}),
    CaseName());

} // namespace
