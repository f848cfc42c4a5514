// The kit's list of suites (test-kit-suites.txt beside the programs, written
// by the build): one block of `KEY VALUE` lines per suite, blocks apart by an
// empty line. docs/windows-test-kit.md describes the keys. Knows nothing of
// Windows, so that it is tested natively too.
#pragma once

#include <string>
#include <vector>

namespace test_kit {

struct Suite {
    std::string name;
    std::string program; // a file name beside the list
    std::vector<std::string> arguments;
    std::vector<std::string> environment; // NAME=VALUE
    std::string configuration;            // empty: the plain run
    std::vector<std::string> locks;
    unsigned timeoutSeconds = 0;
    unsigned cost = 0;
    std::string failure; // output text that fails the suite; empty: none
    bool gtest = false;
};

struct SuiteList {
    std::vector<Suite> suites; // in the list's order
    std::string error;         // empty when the whole list was read: "line N: why"
};

// The list's text, UTF-8, LF or CRLF line ends.
SuiteList ParseSuiteList(const std::string& text);

// The configuration's name as the options take it: "plain" for none.
std::string ConfigurationName(const Suite& suite);

} // namespace test_kit
