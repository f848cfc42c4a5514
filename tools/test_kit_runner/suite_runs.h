// Runs the suites: up to JOBS side by side, the costlier first, never two
// that hold a same lock at once, each with its own timeout, each line said
// as its suite ends.
#pragma once

#include "tools/test_kit_runner/machine_changes.h"
#include "tools/test_kit_runner/suite_list.h"
#include "tools/test_kit_runner/verdict.h"

#include <windows.h>

#include <vector>

namespace test_kit {

struct Tally {
    unsigned passed = 0;
    unsigned failed = 0;
    unsigned notRun = 0;
};

// The suites of one configuration, in the list's order. A set stop event ends
// the running suites and starts no more; those not started are not run.
void RunSuites(const KitFolders& folders, const std::vector<const Suite*>& suites, unsigned jobs,
               HANDLE stop, Tally& tally);

// "passed  NAME", "FAILED  NAME  [why, see logs\NAME.txt]", "not run NAME  [why]".
std::string SuiteLine(const std::string& name, const Verdict& verdict);

} // namespace test_kit
