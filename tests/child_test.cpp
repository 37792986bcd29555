// The child-process runner: where standard output goes and what runs before the program.
#include "Child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using sim_board::Child;
using sim_board::Launch;
using sim_board::Stdout_to;

// A shell run as the tool, with the program as its $0: it tells what its standard output is.
Launch shell(const std::string& script, Stdout_to stdout_to)
{
    Launch launch;
    launch.tool = {"/bin/sh", "-c", script};
    launch.program = "/bin/sh";
    launch.stdout_to = stdout_to;
    return launch;
}

struct Place {
    const char* name;
    Stdout_to stdout_to;
    std::string seen;
};

void PrintTo(const Place& place, std::ostream* os)
{
    *os << place.name;
}

class ChildStdout : public testing::TestWithParam<Place> {};

TEST_P(ChildStdout, TheProgramSeesATerminalOnlyWhenAsked)
{
    Child child(
        shell("if [ -t 1 ]; then echo terminal $0; else echo other $0; fi", GetParam().stdout_to));
    auto line = child.read_line(std::chrono::seconds(10));
    ASSERT_TRUE(line.has_value());
    // A terminal turns the newline into "\r\n".
    EXPECT_EQ(*line, GetParam().seen);
    EXPECT_FALSE(child.read_line(std::chrono::seconds(10)).has_value());
    EXPECT_TRUE(child.wait(std::chrono::seconds(10)).exited);
}

INSTANTIATE_TEST_SUITE_P(
    Places, ChildStdout,
    testing::Values(Place{"Pipe", Stdout_to::pipe, "other /bin/sh"},
                    Place{"Terminal", Stdout_to::terminal, "terminal /bin/sh\r"}),
    [](const testing::TestParamInfo<Place>& place) { return std::string(place.param.name); });

TEST(ChildTerminal, EveryLineIsReadBeforeTheEnd)
{
    Child child(shell("seq 1 20000", Stdout_to::terminal));
    int count = 0;
    while (auto line = child.read_line(std::chrono::seconds(10))) {
        ++count;
        ASSERT_EQ(*line, std::to_string(count) + "\r");
    }
    EXPECT_EQ(count, 20000);
    EXPECT_TRUE(child.wait(std::chrono::seconds(10)).exited);
}

} // namespace
