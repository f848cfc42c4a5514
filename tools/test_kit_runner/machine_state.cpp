#include "tools/test_kit_runner/machine_state.h"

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
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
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
