// What the kit changes on the machine for its run, the time zone and the
// stand-in's registration, recorded in a file before each change so that an
// interrupted run is put right at the next start.
#pragma once

#include <string>

namespace test_kit {

struct MachineState {
    std::string zone;        // the zone to put back; empty: none was changed
    bool registered = false; // the stand-in may be registered
};

// The state file's text: "zone NAME" and "registered yes" lines.
std::string StateText(const MachineState& state);
// False when the text is not a state file's.
bool ParseState(const std::string& text, MachineState& state);

} // namespace test_kit
