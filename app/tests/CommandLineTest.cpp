#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

struct Answer {
    std::optional<int> status;
    std::string out;
    std::string err;
};

Answer answer(std::vector<const char*> args) {
    args.insert(args.begin(), "vellox");
    std::ostringstream out, err;
    const auto status = vellox::app::answerCommandLine(static_cast<int>(args.size()), args.data(),
                                                       "1.4.2", out, err);
    return {status, out.str(), err.str()};
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndEnd) {
    const Answer help = answer({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: vellox [--help | --version]\n")) << help.out;
    EXPECT_EQ(help.err, "");

    const Answer version = answer({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Stylora 1.4.2\n");
    EXPECT_EQ(version.err, "");
}

TEST(CommandLine, NoArgumentsRunTheProgram) {
    const Answer none = answer({});
    EXPECT_EQ(none.status, std::nullopt);
    EXPECT_EQ(none.out + none.err, "");
}

// Anything else ends with status 2, naming the option and showing the usage on standard error,
// and never starts the program (Qt's own -platform or -display included).
TEST(CommandLine, AnythingElseIsAnUnknownOption) {
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"-h"}, "-h"},
        {{"--verbose"}, "--verbose"},
        {{"settings"}, "settings"},
        {{"-platform", "offscreen"}, "-platform"},
        {{"--help", "--version"}, "--version"},
        {{"--version", "extra"}, "extra"},
        {{""}, ""},
    };
    for (const auto& [args, named] : cases) {
        const Answer refused = answer(args);
        EXPECT_EQ(refused.status, 2) << named;
        EXPECT_EQ(refused.out, "") << named;
        EXPECT_TRUE(refused.err.starts_with("vellox: unknown option '" + std::string(named) +
                                            "'\nUsage: vellox"))
            << refused.err;
    }
}

}  // namespace
