// The runner's changes to the machine and their undoing: the time zone
// through the system's tzutil, the stand-in's registration through the kit's
// registration tool. Each says what it did, or why it could not.
#pragma once

#include "tools/test_kit_runner/machine_state.h"

#include <string>

namespace test_kit {

struct KitFolders {
    std::wstring kit;   // the runner's folder, with the programs and the list
    std::wstring logs;  // kit\logs
    std::wstring state; // kit\tarnidx-kit-state.txt
};

// tzutil /g. False, with why, where there is no tzutil or it fails.
bool ReadZone(std::string& zone, std::string& why);
// tzutil /s ZONE.
bool SetZone(const std::string& zone, std::string& why);

// tarnidx_standin_register.exe COMMAND; its lines said, "stand-in server: "
// before each. False when it ends with another status than 0.
bool RunRegistrationTool(const KitFolders& folders, const wchar_t* command);

// Records the state before a change; false when the file cannot be written,
// and then the change must not be made.
bool RecordState(const KitFolders& folders, const MachineState& state);

// Undoes what the state names, saying the result of each; removes the state
// file when all is back. False when something could not be put back.
bool PutBack(const KitFolders& folders, const MachineState& state);

} // namespace test_kit
