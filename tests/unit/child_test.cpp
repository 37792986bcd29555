// The child-process runner: where standard output goes and what runs before the program.
#include "Cases.h"
#include "Child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using test_support::Launch;
using test_support::Stdout_to;

// A shell run as the tool, with the program as its $0: it tells what its standard output is.
Launch shell(const std::string& script, Stdout_to stdout_to)
{
    Launch launch;
    launch.tool = {"/bin/sh", "-c", script};
    launch.program = "/bin/sh";
    launch.stdout_to = stdout_to;
    return launch;
}

struct Place : test_support::Named_case {
    Stdout_to stdout_to;
    std::string seen;
};

class ChildStdout : public testing::TestWithParam<Place> {};

TEST_P(ChildStdout, TheProgramSeesATerminalOnlyWhenAsked)
{
    auto child = test_support::start(
        shell("if [ -t 1 ]; then echo terminal $0; else echo other $0; fi", GetParam().stdout_to));
    auto line = child->read_line(std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value());
    // A terminal turns the newline into "\r\n".
    EXPECT_EQ(*line, GetParam().seen);
    EXPECT_FALSE(child->read_line(std::chrono::seconds(10)).has_value());
    EXPECT_EQ(test_support::describe(child->wait(std::chrono::seconds(10))),
              test_support::exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(Places, ChildStdout,
                         testing::Values(Place{"Pipe", Stdout_to::pipe, "other /bin/sh"},
                                         Place{"Terminal", Stdout_to::terminal,
                                               "terminal /bin/sh\r"}),
                         test_support::case_name);

TEST(ChildTerminal, EveryLineIsReadBeforeTheEnd)
{
    auto child = test_support::start(shell("seq 1 20000", Stdout_to::terminal));
    int count = 0;
    while (auto line = child->read_line(std::chrono::seconds(10))) {
        ++count;
        ASSERT_EQ(*line, std::to_string(count) + "\r");
    }
    EXPECT_EQ(count, 20000);
    EXPECT_EQ(test_support::describe(child->wait(std::chrono::seconds(10))),
              test_support::exited_with(0));
}

// The launcher started for this machine's own programs runs them as they are, whatever
// launcher prefix the suite sets; started for the programs under test, it puts the suite's
// prefix before the program.
struct Launched_case : test_support::Named_case {
    test_support::Launched launched;
    const char* out;
};

class SimBoardLaunch : public testing::TestWithParam<Launched_case> {
  protected:
    // The suite's prefix, for the test's time: a tool that shows what it was given.
    void SetUp() override
    {
        const char* value = std::getenv(prefix_variable);
        if (value != nullptr) {
            saved_ = value;
        }
        setenv(prefix_variable, "/bin/echo prefixed", 1);
    }
    void TearDown() override
    {
        if (saved_) {
            setenv(prefix_variable, saved_->c_str(), 1);
        } else {
            unsetenv(prefix_variable);
        }
    }

  private:
    static constexpr const char* prefix_variable = "WORKBENCH_LAUNCHER";
    std::optional<std::string> saved_;
};

TEST_P(SimBoardLaunch, TheSuitesPrefixOnlyForTheProgramsUnderTest)
{
    const test_support::Outcome outcome = test_support::run(
        test_support::sim_board_launch({"/bin/echo", "plain"}, GetParam().launched));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SimBoardLaunch,
    testing::Values(Launched_case{"Native", test_support::Launched::native, "plain\n"},
                    Launched_case{"UnderTest", test_support::Launched::under_test,
                                  "prefixed /bin/echo plain\n"}),
    test_support::case_name);

} // namespace
