#include "tools/test_kit_runner/machine_state.h"

#include "tools/test_kit_runner/text_lines.h"

namespace test_kit {

std::string StateText(const MachineState& state) {
    std::string text;
    if (!state.zone.empty())
        text += "zone " + state.zone + "\n";
    if (state.registered)
        text += "registered yes\n";
    return text;
}

bool ParseState(const std::string& text, MachineState& state) {
    state = MachineState();
    for (const std::string& line : Lines(text)) {
        if (line.compare(0, 5, "zone ") == 0 && line.size() > 5)
            state.zone = line.substr(5);
        else if (line == "registered yes")
            state.registered = true;
        else if (!line.empty())
            return false;
    }
    return true;
}

} // namespace test_kit
