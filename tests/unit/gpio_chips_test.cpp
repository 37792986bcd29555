// The simulated GPIO chips alone (sim_board/devices/Gpio_chips.h), as a program on them sees
// them: gpio_uapi_probe (tests/seams) puts uAPI v2 requests to a chip and prints each
// answer, and the test reads the chips' own state beside it. Each case is the kernel's
// answer (drivers/gpio/gpiolib-cdev.c) to a request a program may well make by mistake.
#include "Cases.h"
#include "Child.h"
#include "Gpio_chips.h"
#include "Program_board.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::Gpio_chip;
using test_support::Gpio_chips;
using test_support::Gpio_request_kind;
using test_support::Outcome;

// The probe's calls on a chip (/dev/gpiochip0 unless told), its output read as it comes
// when to_pipe.
test_support::Launch probe_launch(const Gpio_chips& chips, const std::vector<std::string>& calls,
                                  const std::string& chip = "/dev/gpiochip0", bool to_pipe = false)
{
    test_support::Launch launch = test_support::on_board(
        chips, test_support::program_launch(test_support::seam_path("gpio_uapi_probe")));
    launch.arguments = {chip};
    launch.arguments.insert(launch.arguments.end(), calls.begin(), calls.end());
    if (to_pipe) {
        launch.stdout_to = test_support::Stdout_to::pipe;
    }
    return launch;
}

// The probe's calls, run to their end.
Outcome probe(const Gpio_chips& chips, const std::vector<std::string>& calls,
              const std::string& chip = "/dev/gpiochip0")
{
    return test_support::run(probe_launch(chips, calls, chip));
}

std::uint64_t now_ns(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000U +
           static_cast<std::uint64_t>(now.tv_nsec);
}

class GpioChipsTest : public testing::Test {
  protected:
    void SetUp() override
    {
        if (access("/dev/gpiochip0", F_OK) == 0) {
            GTEST_SKIP() << "this machine has a real /dev/gpiochip0, which the testbed would "
                            "not hide";
        }
    }
    Gpio_chips chips{{sim_board::raspberry_pi_4_controller()}};
};

// One request that names a line twice: EBUSY, as the kernel finds the line requested
// already, by this same request; the request holds nothing, not even the lines named
// before the second, which are free for the next request at once.
struct Twice_case : test_support::Named_case {
    const char* offsets;
    unsigned first; // a line the request named first
};

class GpioChipsLineNamedTwice : public GpioChipsTest,
                                public testing::WithParamInterface<Twice_case> {};

TEST_P(GpioChipsLineNamedTwice, IsBusyAndTheRequestHoldsNothing)
{
    const std::string first = std::to_string(GetParam().first);
    const Outcome outcome = probe(chips, {"request", GetParam().offsets, "output", "info", first,
                                          "request", first, "output"});
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out,
              "request EBUSY\ninfo " + first + " \"GPIO" + first + "\" \"\" input\nrequest ok\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(chips.requests(Gpio_request_kind::line_request).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Requests, GpioChipsLineNamedTwice,
                         testing::Values(Twice_case{"Alone", "2,2", 2},
                                         Twice_case{"AfterAnother", "3,2,2", 3},
                                         Twice_case{"AroundAnother", "2,3,2", 2}),
                         test_support::case_name);

// Set-values on a request of input lines: EPERM, and the line's level stays as it was,
// read back through the request as through the chips.
struct Input_case : test_support::Named_case {
    const char* flags;
    const char* set;  // the value set, the other of the line's value
    const char* read; // get-values of the line afterwards
};

class GpioChipsSetOnInput : public GpioChipsTest, public testing::WithParamInterface<Input_case> {};

TEST_P(GpioChipsSetOnInput, IsRefusedAndTheLevelStays)
{
    const int level = chips.level(0, 17);
    const Outcome outcome =
        probe(chips, {"request", "17", GetParam().flags, "set", GetParam().set, "1", "get", "1"});
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out, std::string("request ok\nset EPERM\nget ") + GetParam().read + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(chips.level(0, 17), level);
}

INSTANTIATE_TEST_SUITE_P(Requests, GpioChipsSetOnInput,
                         testing::Values(Input_case{"Input", "input", "1", "0"},
                                         Input_case{"ActiveLowInput", "input+active-low", "0",
                                                    "1"}),
                         test_support::case_name);

// The lines' levels as the BCM2711 leaves them at reset and as a Pi's kernel keeps them:
// an input reads its pull (up on GPIO 0 to 8, down on 9 to 27), not the level last driven;
// a bias sets the pull, which stays once the line is released; an output keeps its level
// while requested and after (Raspberry Pi OS keeps a released output driven), until the
// line is made an input again.
struct Level_case : test_support::Named_case {
    std::vector<std::string> calls;
    std::string out;
    int level; // line 17's afterwards
};

class GpioChipsLevels : public GpioChipsTest, public testing::WithParamInterface<Level_case> {};

TEST_P(GpioChipsLevels, AsTheSocAndAPisKernelLeaveThem)
{
    const Outcome outcome = probe(chips, GetParam().calls);
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out, GetParam().out);
    EXPECT_EQ(chips.level(0, 17), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GpioChipsLevels,
    testing::Values(Level_case{"InputsReadTheirPullsAtReset",
                               {"request", "4,17", "input", "get", "3"},
                               "request ok\nget 1\n",
                               0},
                    Level_case{"AnOutputKeepsItsLevelWhileRequested",
                               {"request", "17", "output", "set", "1", "1", "get", "1"},
                               "request ok\nset ok\nget 1\n",
                               1},
                    Level_case{"AReleasedOutputStaysDriven",
                               {"request", "17", "output", "set", "1", "1", "release"},
                               "request ok\nset ok\nrelease ok\n",
                               1},
                    Level_case{"AnInputAfterAnOutputReadsThePull",
                               {"request", "17", "output", "set", "1", "1", "release", "request",
                                "17", "input", "get", "1"},
                               "request ok\nset ok\nrelease ok\nrequest ok\nget 0\n",
                               0},
                    Level_case{"ABiasSetsAPullThatStays",
                               {"request", "17", "input+pull-up", "release", "request", "17",
                                "input", "get", "1"},
                               "request ok\nrelease ok\nrequest ok\nget 1\n",
                               1}),
    test_support::case_name);

// An input's level changed from outside (as sim_gpioN/pull changes it) is an edge event to
// the request that detects that edge: the line's value rising or falling (active-low
// turned round), the request's and the line's sequence numbers from 1, stamped by the
// clock the request chose while the change happened.
struct Edge_case : test_support::Named_case {
    const char* offset;
    const char* flags;
    std::vector<sim_board::Gpio_pull> pulls; // set one after the other
    std::vector<std::string> events;         // as the probe prints them, without the time
    clockid_t clock = CLOCK_MONOTONIC;
};

class GpioChipsEdges : public GpioChipsTest, public testing::WithParamInterface<Edge_case> {};

TEST_P(GpioChipsEdges, AreEventsOfTheRequestStampedWhenTheLevelChanged)
{
    const Edge_case& c = GetParam();
    std::vector<std::string> calls = {"request", c.offset, c.flags, "hold"};
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        calls.emplace_back("edge");
    }
    auto child = test_support::start(probe_launch(chips, calls, "/dev/gpiochip0", true));
    ASSERT_EQ(child->read_line(test_support::end_timeout), "request ok");
    ASSERT_EQ(child->read_line(test_support::end_timeout), "held");
    const std::uint64_t before = now_ns(c.clock);
    for (sim_board::Gpio_pull pull : c.pulls) {
        chips.pull(0, static_cast<unsigned>(std::stoul(c.offset)), pull);
    }
    const std::uint64_t after = now_ns(c.clock);
    child->send(SIGUSR1);
    for (const std::string& expected : c.events) {
        const std::optional<std::string> line = child->read_line(test_support::end_timeout);
        ASSERT_TRUE(line.has_value());
        std::istringstream words(*line);
        std::string kind;
        std::string offset;
        std::string seqno;
        std::string line_seqno;
        std::uint64_t at = 0;
        words >> kind >> kind >> offset >> seqno >> line_seqno >> at;
        std::string seen = "edge ";
        seen.append(kind).append(" ").append(offset).append(" ").append(seqno).append(" ");
        seen.append(line_seqno);
        EXPECT_EQ(seen, expected);
        EXPECT_GE(at, before) << *line;
        EXPECT_LE(at, after) << *line;
    }
    const Outcome outcome = child->wait(test_support::end_timeout);
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
}

using sim_board::Gpio_pull;

INSTANTIATE_TEST_SUITE_P(
    Lines, GpioChipsEdges,
    testing::Values(
        Edge_case{"Rising", "17", "input+rising", {Gpio_pull::up}, {"edge rising 17 1 1"}},
        Edge_case{"BothWays",
                  "17",
                  "input+rising+falling",
                  {Gpio_pull::up, Gpio_pull::down},
                  {"edge rising 17 1 1", "edge falling 17 2 2"}},
        Edge_case{"OnlyTheEdgeAskedFor",
                  "17",
                  "input+falling",
                  {Gpio_pull::up, Gpio_pull::down},
                  {"edge falling 17 1 1"}},
        Edge_case{"ActiveLowTurnsThemRound",
                  "17",
                  "input+active-low+rising+falling",
                  {Gpio_pull::up},
                  {"edge falling 17 1 1"}},
        Edge_case{
            "APulledUpLineFalls", "4", "input+falling", {Gpio_pull::down}, {"edge falling 4 1 1"}},
        Edge_case{"OnTheRealtimeClock",
                  "17",
                  "input+rising+realtime",
                  {Gpio_pull::up},
                  {"edge rising 17 1 1"},
                  CLOCK_REALTIME}),
    test_support::case_name);

// Edge detection wants an interrupt: the controller's lines have one, the firmware
// expander's none (ENXIO, as edge_detector_setup answers).
TEST(GpioChipsInterrupts, EdgesOnTheControllerNotOnTheExpander)
{
    if (access("/dev/gpiochip0", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a real /dev/gpiochip0";
    }
    const Gpio_chips chips(sim_board::raspberry_pi_4_chips());
    EXPECT_EQ(probe(chips, {"request", "17", "input+rising"}).out, "request ok\n");
    EXPECT_EQ(probe(chips, {"request", "7", "input+rising"}, "/dev/gpiochip1").out,
              "request ENXIO\n");
}

// The Pi 5's chips: edge detection on the RP1's lines and on the SoC's main banks (both
// interrupt controllers in the tree: rp1.dtsi, bcm2712-ds.dtsi), refused on the always-on
// banks, whose interrupt controller bcm2712-rpi-5-b.dts deletes (gpio-brcmstb.c then gives
// the banks no to_irq).
struct Interrupt_case : test_support::Named_case {
    const char* chip;
    const char* line; // a free line of it
    const char* answer;
};

class GpioChipsPi5Interrupts : public testing::TestWithParam<Interrupt_case> {};

TEST_P(GpioChipsPi5Interrupts, EdgesWhereTheTreeGivesTheBankAnInterrupt)
{
    if (access("/dev/gpiochip0", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a real /dev/gpiochip0";
    }
    const Interrupt_case& c = GetParam();
    const Gpio_chips chips(sim_board::raspberry_pi_5_chips());
    const Outcome outcome = probe(chips, {"request", c.line, "input+rising"}, c.chip);
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, GpioChipsPi5Interrupts,
    testing::Values(Interrupt_case{"Rp1", "/dev/gpiochip0", "17", "request ok\n"},
                    Interrupt_case{"Soc", "/dev/gpiochip10", "0", "request ok\n"},
                    Interrupt_case{"SocUpperBank", "/dev/gpiochip11", "0", "request ok\n"},
                    Interrupt_case{"AlwaysOn", "/dev/gpiochip12", "0", "request ENXIO\n"},
                    Interrupt_case{"AlwaysOnUpperBank", "/dev/gpiochip13", "0", "request ENXIO\n"}),
    test_support::case_name);

// A chip's descriptor that watches a line reads every change of the line's information:
// requested, reconfigured, released (each with the information as it is then), by any
// request; a line is watched once on one descriptor (EBUSY), unwatched once.
TEST_F(GpioChipsTest, ALineWatchedReadsItsChanges)
{
    const Outcome outcome =
        probe(chips, {"watch", "17", "watch", "17", "request", "17", "output", "changed", "config",
                      "input", "changed", "release", "changed", "unwatch", "17", "unwatch", "17",
                      "watch", "99"});
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out, "watch 17 \"GPIO17\" \"\" input\n"
                           "watch EBUSY\n"
                           "request ok\n"
                           "changed 17 \"GPIO17\" \"probe\" used+output requested\n"
                           "config ok\n"
                           "changed 17 \"GPIO17\" \"probe\" used+input reconfigured\n"
                           "release ok\n"
                           "changed 17 \"GPIO17\" \"\" input released\n"
                           "unwatch ok\n"
                           "unwatch EBUSY\n"
                           "watch EINVAL\n");
    EXPECT_EQ(outcome.err, "");
}

} // namespace
