#include "tools/command_line/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace command_line;

enum class Mode { A, B };
const Word<Mode> kModes[] = {{"a", Mode::A}, {"b", Mode::B}};

// What a tool ends up with from one command line.
struct Parsed {
    unsigned count = 5;
    Mode mode = Mode::A;
    std::string name = "unset";
    double seconds = 1;
    bool flag = false;
    std::string file;
};

Syntax SyntaxFor(Parsed& parsed) {
    return {"tool",
            {
                {"--count", "N", "N things, 1 to 10", Count(parsed.count, 1u, 10u)},
                {"--mode", "MODE", "a or b", OneOf(parsed.mode, kModes)},
                {"--name", "TEXT", "a name", Text(parsed.name)},
                {"--seconds", "S", "how long", Number(parsed.seconds, 0.5, 60)},
                {"--flag", nullptr, "a flag", Flag(parsed.flag)},
            },
            {{"FILE", &parsed.file}}};
}

std::string ApplyTo(Parsed& parsed, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "tool");
    return Apply(SyntaxFor(parsed), static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLine, TakesBothSpellingsOfAValueAndOptionsAroundOperands) {
    Parsed spaced;
    EXPECT_EQ(ApplyTo(spaced, {"--count", "3", "--mode", "b", "in.txt", "--flag", "--name", "x"}),
              "");
    Parsed joined;
    EXPECT_EQ(ApplyTo(joined, {"--count=3", "--mode=b", "in.txt", "--flag", "--name=x"}), "");
    for (const Parsed* parsed : {&spaced, &joined}) {
        EXPECT_EQ(parsed->count, 3u);
        EXPECT_EQ(parsed->mode, Mode::B);
        EXPECT_EQ(parsed->name, "x");
        EXPECT_TRUE(parsed->flag);
        EXPECT_EQ(parsed->file, "in.txt");
    }

    Parsed defaults;
    EXPECT_EQ(ApplyTo(defaults, {"in.txt"}), "");
    EXPECT_EQ(defaults.count, 5u);
    EXPECT_EQ(defaults.mode, Mode::A);
    EXPECT_FALSE(defaults.flag);

    Parsed equalsInValue;
    EXPECT_EQ(ApplyTo(equalsInValue, {"--name=a=b", "--seconds", "0.5", "f"}), "");
    EXPECT_EQ(equalsInValue.name, "a=b");
    EXPECT_EQ(equalsInValue.seconds, 0.5);
}

TEST(CommandLine, SaysWhatIsWrongWithACommandLine) {
    const struct {
        std::vector<const char*> arguments;
        const char* error;
    } cases[] = {
        {{"--count", "0", "f"}, "bad value for --count: \"0\""},
        {{"--count", "11", "f"}, "bad value for --count: \"11\""},
        {{"--count=3x", "f"}, "bad value for --count: \"3x\""},
        {{"--count", "-1", "f"}, "bad value for --count: \"-1\""},
        {{"--count", " 3", "f"}, "bad value for --count: \" 3\""},
        {{"--count", "99999999999999999999999", "f"},
         "bad value for --count: \"99999999999999999999999\""},
        {{"--count=", "f"}, "bad value for --count: \"\""},
        {{"--mode", "c", "f"}, "bad value for --mode: \"c\""},
        {{"--name=", "f"}, "bad value for --name: \"\""},
        {{"--seconds", "0.4", "f"}, "bad value for --seconds: \"0.4\""},
        {{"--seconds", "nan", "f"}, "bad value for --seconds: \"nan\""},
        {{"--seconds", "1s", "f"}, "bad value for --seconds: \"1s\""},
        {{"f", "--count"}, "--count needs a value: N"},
        {{"--flag=yes", "f"}, "--flag takes no value"},
        {{"--colour", "red", "f"}, "unknown option: --colour"},
        {{"--colour=red", "f"}, "unknown option: --colour"},
        {{"-c", "f"}, "unknown option: -c"},
        {{"--", "f"}, "unknown option: --"},
        {{}, "missing FILE"},
        {{"--flag"}, "missing FILE"},
        {{"f", "g"}, "unexpected argument: g"},
        {{"f", "--help"}, "--help"},
        {{"-h"}, "--help"},
    };
    for (const auto& c : cases) {
        Parsed parsed;
        std::string line;
        for (const char* argument : c.arguments)
            line += std::string(" ") + argument;
        EXPECT_EQ(ApplyTo(parsed, c.arguments), c.error) << "command line:" << line;
    }
}

TEST(CommandLine, MakesTheUsageFromTheTable) {
    const Syntax syntax = {"tool",
                           {{"--count", "N", "N things", nullptr},
                            {"--a-rather-long-option", "VALUE", "first line\nsecond line", nullptr},
                            {"--flag", nullptr, "a flag", nullptr}},
                           {{"FILE", nullptr}, {"OUT", nullptr}}};
    EXPECT_EQ(Usage(syntax), "usage: tool [options] FILE OUT\n"
                             "  --count N           N things\n"
                             "  --a-rather-long-option VALUE\n"
                             "                      first line\n"
                             "                      second line\n"
                             "  --flag              a flag\n");
}

TEST(CommandLine, TakesAnOptionalOperandOnlyWhenGiven) {
    std::string command = "unset";
    std::string file = "default";
    const Syntax syntax = {"tool", {}, {{"COMMAND", &command}, {"FILE", &file, true}}};
    EXPECT_EQ(Usage(syntax), "usage: tool COMMAND [FILE]\n");
    const char* without[] = {"tool", "run"};
    EXPECT_EQ(Apply(syntax, 2, without), "");
    EXPECT_EQ(command, "run");
    EXPECT_EQ(file, "default");
    const char* with[] = {"tool", "run", "f"};
    EXPECT_EQ(Apply(syntax, 3, with), "");
    EXPECT_EQ(file, "f");
    const char* tooMany[] = {"tool", "run", "f", "g"};
    EXPECT_EQ(Apply(syntax, 4, tooMany), "unexpected argument: g");
    const char* none[] = {"tool"};
    EXPECT_EQ(Apply(syntax, 1, none), "missing COMMAND");
}

TEST(CommandLine, PrintsTheUsageToStandardErrorAndExitsTwoOnABadLine) {
    Parsed parsed;
    const Syntax syntax = SyntaxFor(parsed);
    const char* bad[] = {"tool", "--count", "zero", "f"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Parse(syntax, 4, bad), std::optional<int>(kBadUsage));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tool: bad value for --count: \"zero\"\n" + Usage(syntax));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const char* help[] = {"tool", "--help"};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Parse(syntax, 2, help), std::optional<int>(0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), Usage(syntax));

    const char* good[] = {"tool", "f"};
    EXPECT_EQ(Parse(syntax, 2, good), std::nullopt);
    EXPECT_EQ(parsed.file, "f");

    testing::internal::CaptureStderr();
    EXPECT_EQ(BadUsage(syntax, "--a and --b do not go together"), kBadUsage);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tool: --a and --b do not go together\n" + Usage(syntax));
}

} // namespace
