#include "tools/test_kit_runner/suite_list.h"

#include "tools/test_kit_runner/text_lines.h"

#include <algorithm>
#include <cstdlib>

namespace test_kit {
namespace {

bool IsName(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

// Decimal digits only; the runner counts timeouts in milliseconds in 32 bits.
bool TakeWhole(const std::string& text, unsigned most, unsigned& value) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long parsed = std::strtoul(text.c_str(), nullptr, 10);
    if (parsed > most)
        return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

// A file beside the list: no folder, no drive, not a relative step.
bool IsFileName(const std::string& text) {
    return !text.empty() && text != "." && text != ".." &&
           text.find_first_of("/\\:") == std::string::npos;
}

// What one line means for the suite being read; empty, or why it cannot be.
std::string Take(Suite& suite, bool& seen, const std::string& key, const std::string& value) {
    if (key == "program") {
        if (!suite.program.empty())
            return "a second program";
        if (!IsFileName(value))
            return "the program is not a file name: " + value;
        suite.program = value;
    } else if (key == "argument") {
        suite.arguments.push_back(value);
    } else if (key == "environment") {
        const std::size_t equals = value.find('=');
        if (equals == 0 || equals == std::string::npos)
            return "not NAME=VALUE: " + value;
        suite.environment.push_back(value);
    } else if (key == "configuration") {
        if (!suite.configuration.empty())
            return "a second configuration";
        if (!IsName(value) || value == "plain")
            return "not a configuration's name: " + value;
        suite.configuration = value;
    } else if (key == "lock") {
        if (value.empty())
            return "an empty lock";
        suite.locks.push_back(value);
    } else if (key == "timeout") {
        if (suite.timeoutSeconds || !TakeWhole(value, 86400, suite.timeoutSeconds) ||
            !suite.timeoutSeconds)
            return "not a timeout in seconds (1 to 86400): " + value;
    } else if (key == "cost") {
        if (seen || !TakeWhole(value, 1000000, suite.cost))
            return "not one cost: " + value;
        seen = true;
    } else if (key == "failure") {
        if (!suite.failure.empty() || value.empty())
            return "not one failure text";
        suite.failure = value;
    } else if (key == "gtest") {
        if (value != "yes" && value != "no")
            return "gtest is yes or no: " + value;
        suite.gtest = value == "yes";
    } else {
        return "unknown key: " + key;
    }
    return std::string();
}

std::string Finish(const Suite& suite, const std::vector<Suite>& before) {
    if (suite.program.empty())
        return suite.name + " has no program";
    if (!suite.timeoutSeconds)
        return suite.name + " has no timeout";
    for (const Suite& other : before) {
        if (other.name == suite.name)
            return "a second suite " + suite.name;
    }
    return std::string();
}

} // namespace

SuiteList ParseSuiteList(const std::string& text) {
    SuiteList list;
    Suite suite;
    bool inBlock = false;
    bool costSeen = false;
    std::size_t lineNumber = 0;
    std::size_t blockLine = 0;
    auto fail = [&list](std::size_t number, const std::string& why) {
        list.suites.clear();
        list.error = "line " + std::to_string(number) + ": " + why;
        return list;
    };
    for (const std::string& line : Lines(text)) {
        ++lineNumber;
        if (line.empty()) {
            if (inBlock) {
                const std::string why = Finish(suite, list.suites);
                if (!why.empty())
                    return fail(blockLine, why);
                list.suites.push_back(suite);
            }
            inBlock = false;
            continue;
        }
        if (line.find('\t') != std::string::npos)
            return fail(lineNumber, "a TAB");
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value =
            space == std::string::npos ? std::string() : line.substr(space + 1);
        if (!inBlock) {
            if (key != "suite")
                return fail(lineNumber, "a block starts with its suite, not " + key);
            if (!IsName(value))
                return fail(lineNumber, "not a suite's name: " + value);
            suite = Suite();
            suite.name = value;
            inBlock = true;
            costSeen = false;
            blockLine = lineNumber;
            continue;
        }
        if (key == "suite")
            return fail(lineNumber, "a suite without an empty line before it");
        const std::string why = Take(suite, costSeen, key, value);
        if (!why.empty())
            return fail(lineNumber, why);
    }
    if (inBlock) {
        const std::string why = Finish(suite, list.suites);
        if (!why.empty())
            return fail(blockLine, why);
        list.suites.push_back(suite);
    }
    if (list.suites.empty())
        return fail(lineNumber, "no suite");
    return list;
}

std::string ConfigurationName(const Suite& suite) {
    return suite.configuration.empty() ? "plain" : suite.configuration;
}

} // namespace test_kit
