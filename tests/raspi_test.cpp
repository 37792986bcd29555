// The arm64 programs on the emulated Raspberry Pis, Pi 3 and Pi 4: Debian's arm64 kernel
// with each board's own device tree, the SoC's GPIO controller model under the kernel's
// pinctrl driver, led_blink on the GPIO backend. The results of one boot of each model
// (machines/raspi/raspi3, machines/raspi/raspi4), judged by one table of cases over both:
// each program run as the guest sent it back, and the registers of the emulated controller
// as the host read them through QEMU's monitor (monitor/NAME: "GPFSEL0 GPLEV0" a reading,
// then "in time" or "late").
#include "Cases.h"
#include "Machine_run.h"
#include "Program_lines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using machine_run::lines_of;
using machine_run::load;
using machine_run::Program_run;
using test_support::Outcome;

// Whether gpioinfo's text has line 2 held by led_blink as an output: "line 2:", the line's
// name in quotes (blanks allowed), then "led_blink" in quotes, output, active-high, [used].
bool line2_held_by_led_blink(const std::string& info)
{
    for (const std::string& line : lines_of(info)) {
        std::istringstream words(line);
        std::string first;
        std::string number;
        std::string rest;
        if (!(words >> first >> number) || first != "line" || number != "2:") {
            continue;
        }
        std::getline(words, rest);
        const std::size_t open = rest.find_first_not_of(" \t");
        const std::size_t close = open == std::string::npos ? open : rest.find('"', open + 1);
        if (close == std::string::npos || rest[open] != '"') {
            return false;
        }
        std::istringstream after(rest.substr(close + 1));
        const std::vector<std::string> fields{std::istream_iterator<std::string>(after),
                                              std::istream_iterator<std::string>()};
        return fields ==
               std::vector<std::string>{"\"led_blink\"", "output", "active-high", "[used]"};
    }
    return false;
}

// A model, named for its machine (machines/raspi/NAME), with what tells its board apart.
struct Model : test_support::Named_case {
    const char* controller; // the label of the SoC's GPIO controller, found by the backend
    unsigned lines;         // the controller's lines
    machine_run::Machine machine() const { return machine_run::machine_model(name); }
};

// A program of a table, named for itself.
using Program = test_support::Named_case;

const auto models =
    testing::Values(Model{"raspi3", "pinctrl-bcm2835", 54}, Model{"raspi4", "pinctrl-bcm2711", 58});

// GPIO 2, wiringPi's pin 8: its function is bits 8:6 of GPFSEL0 (001 for an output), its
// level bit 2 of GPLEV0, on both SoCs.
constexpr unsigned function_of_gpio2(std::uint32_t gpfsel0)
{
    return (gpfsel0 >> 6) & 7u;
}
constexpr unsigned level_of_gpio2(std::uint32_t gplev0)
{
    return (gplev0 >> 2) & 1u;
}
constexpr unsigned output_function = 1;

struct Reading {
    std::uint32_t gpfsel0 = 0;
    std::uint32_t gplev0 = 0;
};

// The host's readings of one sampling, all taken while the guest waited; fails the calling
// test when there are none, or when the monitor stopped answering.
void load_readings(const Model& model, const std::string& name, std::vector<Reading>& readings)
{
    const machine_run::Machine machine = model.machine();
    const std::string path = machine.results + "/monitor/" + name;
    ASSERT_TRUE(machine_run::exists(path))
        << "the host took no readings for " << name << ": run " << machine.rerun();
    std::vector<std::string> lines = lines_of(test_support::read_file(path));
    ASSERT_FALSE(lines.empty()) << path;
    ASSERT_EQ(lines.back(), "in time") << path << ": the guest went on before the readings";
    lines.pop_back();
    for (const std::string& line : lines) {
        std::istringstream words(line);
        Reading reading;
        ASSERT_TRUE(words >> std::hex >> reading.gpfsel0 >> reading.gplev0) << path << ": " << line;
        readings.push_back(reading);
    }
    ASSERT_FALSE(readings.empty()) << path;
}

class RunsOnPi : public testing::TestWithParam<Model> {};

TEST_P(RunsOnPi, TheBootRanExactlyTheListedRuns)
{
    machine_run::expect_exactly_the_listed_runs(GetParam().machine());
}

INSTANTIATE_TEST_SUITE_P(Models, RunsOnPi, models, test_support::case_name);

class LedBlinkOnPi : public testing::TestWithParam<Model> {};

TEST_P(LedBlinkOnPi, ItsTwoLinesAndNothingElseUntilStopped)
{
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("led_blink", "led_blink", run, GetParam().machine()));
    EXPECT_EQ(test_support::describe(run.outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(run.outcome.out, test_support::blink_lines());
    EXPECT_EQ(run.outcome.err, "");
}

// Seen from outside the guest: the emulated controller has GPIO 2 as an output at every
// reading, and its level is found both low and high.
TEST_P(LedBlinkOnPi, Gpio2IsAnOutputWhoseLevelChangesSeenFromTheHost)
{
    std::vector<Reading> readings;
    ASSERT_NO_FATAL_FAILURE(load_readings(GetParam(), "led_blink", readings));
    // As many as the guest's window let a loaded host take: enough to see both levels.
    EXPECT_GE(readings.size(), 20u);
    std::size_t high = 0;
    for (const Reading& reading : readings) {
        ASSERT_EQ(function_of_gpio2(reading.gpfsel0), output_function)
            << std::hex << "GPFSEL0 0x" << reading.gpfsel0;
        high += level_of_gpio2(reading.gplev0);
    }
    EXPECT_GT(high, 0u) << "GPIO 2 was low at every reading";
    EXPECT_LT(high, readings.size()) << "GPIO 2 was high at every reading";
}

// libgpiod's gpioinfo, run in the guest on the model's controller (named by its label)
// while led_blink blinks: line 2 is held as an output, under the program's name.
TEST_P(LedBlinkOnPi, GpioinfoShowsLine2HeldAsAnOutputByLedBlink)
{
    const Model& model = GetParam();
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("led_blink", "led_blink", run, model.machine()));
    ASSERT_TRUE(machine_run::exists(run.dir + "gpioinfo")) << "gpioinfo did not run";
    const std::string info = test_support::read_file(run.dir + "gpioinfo");
    EXPECT_TRUE(info.starts_with("gpiochip0 - " + std::to_string(model.lines) + " lines:\n"))
        << info;
    EXPECT_TRUE(line2_held_by_led_blink(info)) << info;
}

INSTANTIATE_TEST_SUITE_P(Models, LedBlinkOnPi, models, test_support::case_name);

// led_blink where the controller cannot be opened: the node is gone, every GPIO node is
// gone, or the node is root's alone and led_blink runs as another user. Line 2 was made
// high and let go before, so a request of it as an output (which starts it low) would show.
struct Unreachable_case : test_support::Named_case { // named for its scenario
    const char* system_text; // what the backend's message must hold beside what it looked for
};

class UnreachableControllerOnPi
    : public testing::TestWithParam<std::tuple<Model, Unreachable_case>> {};

TEST_P(UnreachableControllerOnPi, TheBackendsMessageThenSetupFailedAndStatusOne)
{
    const auto& [model, c] = GetParam();
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load(c.name, "led_blink", run, model.machine()));
    const Outcome& outcome = run.outcome;
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.out, std::string(test_support::blink_start_line) + "\n");
    const std::vector<std::string> err = lines_of(outcome.err);
    ASSERT_EQ(err.size(), 2u) << outcome.err;
    EXPECT_TRUE(err[0].starts_with("wiringPiSetup: ")) << err[0];
    EXPECT_NE(err[0].find(model.controller), std::string::npos) << err[0];
    EXPECT_NE(err[0].find(c.system_text), std::string::npos) << err[0];
    EXPECT_EQ(err[1], test_support::blink_setup_failed_line);
}

TEST_P(UnreachableControllerOnPi, NoPinTouched)
{
    const auto& [model, c] = GetParam();
    std::vector<Reading> before;
    std::vector<Reading> after;
    ASSERT_NO_FATAL_FAILURE(load_readings(model, std::string(c.name) + ".before", before));
    ASSERT_NO_FATAL_FAILURE(load_readings(model, std::string(c.name) + ".after", after));
    // What the scenario set up: an input, left high.
    ASSERT_EQ(function_of_gpio2(before.front().gpfsel0), 0u);
    ASSERT_EQ(level_of_gpio2(before.front().gplev0), 1u) << "line 2 was not raised first";
    EXPECT_EQ(function_of_gpio2(after.front().gpfsel0), function_of_gpio2(before.front().gpfsel0));
    EXPECT_EQ(level_of_gpio2(after.front().gplev0), 1u) << "line 2 was driven low";
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreachableControllerOnPi,
    testing::Combine(models, testing::Values(
                                 // Another GPIO chip (the firmware's) is still there to be seen.
                                 Unreachable_case{"missing_node", "raspberrypi-exp-gpio"},
                                 Unreachable_case{"no_gpio_nodes", "No such file or directory"},
                                 Unreachable_case{"unreadable_node", "Permission denied"})),
    test_support::case_name);

class TickerOnPi : public testing::TestWithParam<std::tuple<Model, Program>> {};

TEST_P(TickerOnPi, HalfSecFirstThenAboutTwoForEveryHello)
{
    const auto& [model, program] = GetParam();
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load(program.name, program.name, run, model.machine()));
    machine_run::expect_ticker_lines(run);
}

INSTANTIATE_TEST_SUITE_P(Programs, TickerOnPi,
                         testing::Combine(models, testing::Values(Program{"thread_ticker"},
                                                                  Program{"poll_ticker"})),
                         test_support::case_name);

// QEMU models no SPI controller on either board: no /dev/spidev0.0.
class SpiProgramOnPi : public testing::TestWithParam<std::tuple<Model, Program>> {};

TEST_P(SpiProgramOnPi, NoSpiDeviceGivesTheOpenMessageAndStatusOne)
{
    const auto& [model, program] = GetParam();
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("no_spi_device", program.name, run, model.machine()));
    EXPECT_EQ(test_support::describe(run.outcome), test_support::exited_with(1));
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_EQ(run.outcome.err, machine_run::spi_open_message);
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiProgramOnPi,
                         testing::Combine(models, testing::Values(Program{"adc_reader"},
                                                                  Program{"spi_sender"})),
                         test_support::case_name);

// The benchmark's two loops ran on the controller: each counted its writes over its window
// in every round ("WRITES SECONDS") and ended by itself, and led_blink, with the counting
// preload, said nothing on standard error, so every write went on to the backend and
// succeeded.
class ToggleRateOnPi : public testing::TestWithParam<Model> {};

TEST_P(ToggleRateOnPi, BothLoopsWroteThePinForTheirWholeWindowInEveryRound)
{
    const machine_run::Machine machine = GetParam().machine();
    Program_run blink;
    Program_run loop;
    ASSERT_NO_FATAL_FAILURE(load("toggle_rate", "led_blink", blink, machine));
    ASSERT_NO_FATAL_FAILURE(load("toggle_rate", "gpio_toggle_loop", loop, machine));
    EXPECT_EQ(blink.outcome.out, test_support::blink_lines());
    for (const Program_run* run : {&blink, &loop}) {
        EXPECT_EQ(test_support::describe(run->outcome), test_support::exited_with(0)) << run->dir;
        EXPECT_EQ(run->outcome.err, "") << run->dir;
        const std::vector<std::string> rounds =
            lines_of(test_support::read_file(run->dir + "rates"));
        EXPECT_EQ(rounds.size(), 5u) << run->dir;
        for (const std::string& round : rounds) {
            std::istringstream words(round);
            unsigned long long writes = 0;
            double seconds = 0;
            ASSERT_TRUE(words >> writes >> seconds) << run->dir << ": \"" << round << '"';
            EXPECT_GE(seconds, 1.0);
            EXPECT_GE(writes, 256u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ToggleRateOnPi, models, test_support::case_name);

} // namespace
