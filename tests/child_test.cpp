// The child-process runner: where standard output goes and what runs before the program.
#include "Cases.h"
#include "Child.h"

#include <gtest/gtest.h>

#include <chrono>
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

} // namespace
