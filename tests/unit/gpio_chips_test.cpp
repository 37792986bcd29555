// The simulated GPIO chips alone (sim_board/devices/Gpio_chips.h), as a program on them sees
// them: gpio_uapi_probe (tests/seams) puts uAPI v2 requests to a chip and prints each
// answer, and the test reads the chips' own state beside it. Each case is the kernel's
// answer (drivers/gpio/gpiolib-cdev.c) to a request a program may well make by mistake, or
// what its edges and its debouncer make of a line driven from outside.
#include "Cases.h"
#include "Child.h"
#include "Gpio_chips.h"
#include "Program_board.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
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

// An edge event as the probe prints it ("edge KIND OFFSET SEQNO LINE_SEQNO NS"): the line
// without its time, and the time.
struct Edge_seen {
    std::string text;
    std::uint64_t at = 0;
};

Edge_seen edge_of(const std::string& line)
{
    std::istringstream words(line);
    std::string word;
    Edge_seen seen;
    for (int i = 0; i < 5 && words >> word; ++i) {
        seen.text += (i == 0 ? "" : " ") + word;
    }
    words >> seen.at;
    return seen;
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
        const Edge_seen seen = edge_of(*line);
        EXPECT_EQ(seen.text, expected);
        EXPECT_GE(seen.at, before) << *line;
        EXPECT_LE(seen.at, after) << *line;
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
// expander's none (ENXIO, as edge_detector_setup answers); so does the software debouncer
// (debounce_setup).
TEST(GpioChipsInterrupts, EdgesOnTheControllerNotOnTheExpander)
{
    if (access("/dev/gpiochip0", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a real /dev/gpiochip0";
    }
    const Gpio_chips chips(sim_board::raspberry_pi_4_chips());
    EXPECT_EQ(probe(chips, {"request", "17", "input+rising"}).out, "request ok\n");
    EXPECT_EQ(probe(chips, {"request", "7", "input+rising"}, "/dev/gpiochip1").out,
              "request ENXIO\n");
    EXPECT_EQ(probe(chips, {"request", "17", "input+debounce=1000"}).out, "request ok\n");
    EXPECT_EQ(probe(chips, {"request", "7", "input+debounce=1000"}, "/dev/gpiochip1").out,
              "request ENXIO\n");
    EXPECT_EQ(
        probe(chips, {"request", "7", "input", "config", "input+debounce=1000"}, "/dev/gpiochip1")
            .out,
        "request ok\nconfig ENXIO\n");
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

// Debounced lines, as gpiolib-cdev debounces them in software (a Pi's controller has no
// debounce of its own). The emulated Pi 4 cannot be asked (QEMU drives no GPIO input), so
// each case follows the kernel's code, named in its comment. The periods are long beside
// the test's own steps (the pulls of one case come within microseconds of each other),
// and every bound generous: an event at least the period after the change, within seconds.
constexpr std::uint64_t period_ns = 250'000'000; // debounce=250000
constexpr std::uint64_t within_ns = 5'000'000'000;

// The probe's lines up to "held", which the test reads before it drives a line.
void read_until_held(test_support::Child& child, const std::string& out)
{
    std::string seen;
    while (seen.size() < out.size()) {
        const std::optional<std::string> line = child.read_line(test_support::end_timeout);
        ASSERT_TRUE(line.has_value()) << seen;
        seen += *line + "\n";
    }
    ASSERT_EQ(seen, out);
}

// A probe whose calls begin with a request and a hold, started and read up to "held".
std::unique_ptr<test_support::Child> held_probe(const Gpio_chips& chips,
                                                const std::vector<std::string>& calls)
{
    auto child = test_support::start(probe_launch(chips, calls, "/dev/gpiochip0", true));
    read_until_held(*child, "request ok\nheld\n");
    return child;
}

void expect_ended(test_support::Child& child)
{
    EXPECT_EQ(test_support::describe(child.wait(test_support::end_timeout)),
              test_support::exited_with(0));
}

// The next edge the probe read, checked against its text and when it may have come.
void expect_edge(test_support::Child& child, const std::string& text, std::uint64_t earliest,
                 std::uint64_t latest)
{
    const std::optional<std::string> line = child.read_line(test_support::end_timeout);
    ASSERT_TRUE(line.has_value()) << "no " << text;
    const Edge_seen seen = edge_of(*line);
    EXPECT_EQ(seen.text, text);
    EXPECT_GE(seen.at, earliest) << *line;
    EXPECT_LE(seen.at, latest) << *line;
}

struct Debounce_case : test_support::Named_case {
    const char* offsets; // one line, or two ("17,18")
    const char* flags;   // the request's
    const char* config;  // a set-config after it, or nullptr
    const char* info;    // the first line's information then
    std::vector<std::pair<unsigned, sim_board::Gpio_pull>> pulls; // at once, in order
    std::vector<std::string> events;                              // read in order, without the time
    std::uint64_t wait_ns; // how long after the pulls each comes at least
    const char* get;       // get-values of every line afterwards
    clockid_t clock = CLOCK_MONOTONIC;
};

class GpioChipsDebounce : public GpioChipsTest,
                          public testing::WithParamInterface<Debounce_case> {};

TEST_P(GpioChipsDebounce, AnEdgeOnlyOnceTheLevelHeldForThePeriod)
{
    const Debounce_case& c = GetParam();
    const std::string offsets = c.offsets;
    std::vector<std::string> calls = {"request", offsets, c.flags};
    std::string out = "request ok\n";
    if (c.config != nullptr) {
        calls.insert(calls.end(), {"config", c.config});
        out += "config ok\n";
    }
    calls.insert(calls.end(), {"info", offsets.substr(0, offsets.find(',')), "hold"});
    out += std::string(c.info) + "\nheld\n";
    calls.insert(calls.end(), c.events.size(), "edge");
    calls.insert(calls.end(), {"get", offsets.find(',') != std::string::npos ? "3" : "1"});
    auto child = test_support::start(probe_launch(chips, calls, "/dev/gpiochip0", true));
    read_until_held(*child, out);
    if (HasFatalFailure()) {
        return;
    }
    const std::uint64_t before = now_ns(c.clock);
    for (const auto& [line, pull] : c.pulls) {
        chips.pull(0, line, pull);
    }
    const std::uint64_t after = now_ns(c.clock);
    child->send(SIGUSR1);
    for (const std::string& event : c.events) {
        expect_edge(*child, event, before + c.wait_ns,
                    c.wait_ns == 0 ? after : after + c.wait_ns + within_ns);
    }
    EXPECT_EQ(child->read_line(test_support::end_timeout), std::string("get ") + c.get);
    expect_ended(*child);
}

constexpr const char* debounced_both = "input+rising+falling+debounce=250000";
const char* const info_debounced_both =
    "info 17 \"GPIO17\" \"probe\" used+input+rising+falling+debounce=250000";
// Another program's line 18, debounced too: its event tells the test that a period has
// passed.
const std::vector<std::string> clock_calls = {"request", "18", debounced_both, "hold", "edge"};

INSTANTIATE_TEST_SUITE_P(
    Lines, GpioChipsDebounce,
    testing::Values(
        // debounce_work_func: the level held for the period, an edge stamped then.
        Debounce_case{"AHeldChangeIsOneEventAfterThePeriod",
                      "17",
                      debounced_both,
                      nullptr,
                      info_debounced_both,
                      {{17, Gpio_pull::up}},
                      {"edge rising 17 1 1"},
                      period_ns,
                      "1"},
        // debounce_irq_handler restarts the period; debounce_work_func finds line 17 at
        // the level it had, so the request's first event is line 18's.
        Debounce_case{"ABounceWithinThePeriodIsNone",
                      "17,18",
                      debounced_both,
                      nullptr,
                      info_debounced_both,
                      {{17, Gpio_pull::up}, {17, Gpio_pull::down}, {18, Gpio_pull::up}},
                      {"edge rising 18 1 1"},
                      period_ns,
                      "2"},
        // debounce_work_func: the request's sequence number over its lines, each line's
        // own.
        Debounce_case{"TheRequestAndEachLineCount",
                      "17,18",
                      debounced_both,
                      nullptr,
                      info_debounced_both,
                      {{17, Gpio_pull::up}, {18, Gpio_pull::up}},
                      {"edge rising 17 1 1", "edge rising 18 2 1"},
                      period_ns,
                      "3"},
        // debounce_work_func ignores the edges not asked for, yet takes the level (4 falls
        // and reads 0); debounced_value turns an active-low line round.
        Debounce_case{"OnlyTheEdgesAskedFor",
                      "4,17",
                      "input+rising+debounce=250000",
                      nullptr,
                      "info 4 \"GPIO4\" \"probe\" used+input+rising+debounce=250000",
                      {{4, Gpio_pull::down}, {17, Gpio_pull::up}},
                      {"edge rising 17 1 1"},
                      period_ns,
                      "2"},
        Debounce_case{"ActiveLowTurnsThemRound",
                      "17",
                      "input+active-low+rising+falling+debounce=250000",
                      nullptr,
                      "info 17 \"GPIO17\" \"probe\" "
                      "used+active-low+input+rising+falling+debounce=250000",
                      {{17, Gpio_pull::up}},
                      {"edge falling 17 1 1"},
                      period_ns,
                      "0"},
        // line_event_timestamp, as debounce_work_func takes it: the request's clock.
        Debounce_case{"OnTheRealtimeClock",
                      "17",
                      "input+rising+realtime+debounce=250000",
                      nullptr,
                      "info 17 \"GPIO17\" \"probe\" used+input+rising+realtime+debounce=250000",
                      {{17, Gpio_pull::up}},
                      {"edge rising 17 1 1"},
                      period_ns,
                      "1",
                      CLOCK_REALTIME},
        // linereq_set_config, edge_detector_update: a period set on edges that had none
        // (edge_detector_stop, then debounce_setup); a period changed while debounced
        // (the new one from the next change); a period removed (edge_detector_stop: plain
        // edges again, at once).
        Debounce_case{"AConfigurationSetsAPeriod",
                      "17",
                      "input+rising+falling",
                      debounced_both,
                      info_debounced_both,
                      {{17, Gpio_pull::up}},
                      {"edge rising 17 1 1"},
                      period_ns,
                      "1"},
        Debounce_case{"AConfigurationChangesThePeriod",
                      "17",
                      debounced_both,
                      "input+rising+falling+debounce=500000",
                      "info 17 \"GPIO17\" \"probe\" used+input+rising+falling+debounce=500000",
                      {{17, Gpio_pull::up}},
                      {"edge rising 17 1 1"},
                      2 * period_ns,
                      "1"},
        Debounce_case{"AConfigurationRemovesThePeriod",
                      "17",
                      debounced_both,
                      "input+rising+falling",
                      "info 17 \"GPIO17\" \"probe\" used+input+rising+falling",
                      {{17, Gpio_pull::up}},
                      {"edge rising 17 1 1"},
                      0,
                      "1"}),
    test_support::case_name);

// debounced_value (linereq_get_values): a debounced line without edge detection reads the
// level from before the change until the change has held for the period.
TEST_F(GpioChipsDebounce, ALineWithoutEdgesReadsItsDebouncedLevel)
{
    auto child = held_probe(
        chips, {"request", "17", "input+debounce=250000", "hold", "get", "1", "await", "1", "1"});
    if (HasFatalFailure()) {
        return;
    }
    const std::uint64_t before = now_ns(CLOCK_MONOTONIC);
    chips.pull(0, 17, Gpio_pull::up);
    child->send(SIGUSR1);
    EXPECT_EQ(chips.level(0, 17), 1);
    EXPECT_EQ(child->read_line(test_support::end_timeout), "get 0");
    EXPECT_EQ(child->read_line(test_support::end_timeout), "await ok");
    EXPECT_GE(now_ns(CLOCK_MONOTONIC), before + period_ns);
    expect_ended(*child);
}

// debounce_irq_handler (mod_delayed_work): every change starts the period again. Line 17
// (a period of 500 ms) changes; line 18 (250 ms, another program) is the clock: once its
// event came, line 17 bounces down and up, and its one event comes the whole period after
// the bounce, not after the first change.
TEST_F(GpioChipsDebounce, EachChangeStartsThePeriodAgain)
{
    auto slow = held_probe(
        chips, {"request", "17", "input+rising+falling+debounce=500000", "hold", "edge"});
    auto clock = held_probe(chips, clock_calls);
    if (HasFatalFailure()) {
        return;
    }
    slow->send(SIGUSR1);
    clock->send(SIGUSR1);
    const std::uint64_t first = now_ns(CLOCK_MONOTONIC);
    chips.pull(0, 17, Gpio_pull::up);
    chips.pull(0, 18, Gpio_pull::up);
    expect_edge(*clock, "edge rising 18 1 1", first + period_ns, first + period_ns + within_ns);
    const std::uint64_t bounce = now_ns(CLOCK_MONOTONIC);
    chips.pull(0, 17, Gpio_pull::down);
    chips.pull(0, 17, Gpio_pull::up);
    expect_edge(*slow, "edge rising 17 1 1", bounce + 2 * period_ns,
                bounce + 2 * period_ns + within_ns);
    expect_ended(*slow);
    expect_ended(*clock);
}

// linereq_free (edge_detector_stop): a request released while its period runs leaves
// nothing behind. The line requested again without a period (line 18's debounced event,
// in another program, the clock: the old period ended by then) reads no event of the old
// request's change: its first is the change it saw itself, at once.
TEST_F(GpioChipsDebounce, AReleaseCancelsThePeriodRunning)
{
    auto again = held_probe(chips, {"request", "17", debounced_both, "hold", "release", "request",
                                    "17", "input+rising+falling", "info", "17", "hold", "edge"});
    auto clock = held_probe(chips, clock_calls);
    if (HasFatalFailure()) {
        return;
    }
    const std::uint64_t first = now_ns(CLOCK_MONOTONIC);
    chips.pull(0, 17, Gpio_pull::up);
    chips.pull(0, 18, Gpio_pull::up);
    again->send(SIGUSR1);
    clock->send(SIGUSR1);
    read_until_held(*again, "release ok\nrequest ok\n"
                            "info 17 \"GPIO17\" \"probe\" used+input+rising+falling\nheld\n");
    expect_edge(*clock, "edge rising 18 1 1", first + period_ns, first + period_ns + within_ns);
    const std::uint64_t before = now_ns(CLOCK_MONOTONIC);
    chips.pull(0, 17, Gpio_pull::down);
    const std::uint64_t after = now_ns(CLOCK_MONOTONIC);
    again->send(SIGUSR1);
    expect_edge(*again, "edge falling 17 1 1", before, after);
    expect_ended(*again);
    expect_ended(*clock);
}

// The chips go while a held line's period runs (ten seconds): at once, the debouncer's
// thread with them, and nothing touches the lines once they are gone (the sanitizers' runs
// would see it).
TEST(GpioChipsDebouncer, GoesWithTheChipsWhileAPeriodRuns)
{
    if (access("/dev/gpiochip0", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a real /dev/gpiochip0";
    }
    auto chips = std::make_unique<Gpio_chips>(
        std::vector<Gpio_chip>{sim_board::raspberry_pi_4_controller()});
    auto child =
        held_probe(*chips, {"request", "17", "input+rising+falling+debounce=10000000", "hold"});
    if (HasFatalFailure()) {
        return;
    }
    chips->pull(0, 17, Gpio_pull::up);
    const auto start = std::chrono::steady_clock::now();
    chips.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The probe, on a board that has gone, is killed as the test ends.
}

} // namespace
