// The arm64 programs on the emulated Raspberry Pis, Pi 3 and Pi 4: Debian's arm64 kernel
// with each board's own device tree (SPI0 on), the SoC's GPIO controller model under the
// kernel's pinctrl driver, led_blink on the GPIO backend, the SPI programs on the SoC's SPI
// controller model under spi-bcm2835. The results of one boot of each model
// (machines/raspi/raspi3, machines/raspi/raspi4), judged by one table of cases over both:
// each program run as the guest sent it back, the registers of the emulated controllers as
// the host read them through QEMU's monitor (monitor/NAME: "GPFSEL0 GPLEV0" or "CS CLK
// BUS_LOG_BYTES" a reading, then "in time" or "late"), and what the SPI flash model on chip
// select 0 received, as the host's trace of it shows (bus.log).
#include "Cases.h"
#include "Gpio_answers.h"
#include "Machine_run.h"
#include "Program_cases.h"
#include "Program_lines.h"
#include "Spidev_answers.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using test_support::lines_of;
using test_support::load;
using test_support::Outcome;
using test_support::Program_run;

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
    test_support::Machine machine() const { return test_support::machine_model(name); }
};

// A program of a table, named for itself.
using Program_name = test_support::Named_case;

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

// A reading of the SPI controller: its CS and CLK registers, and how far the host's log of
// the bus had come.
struct Spi_reading {
    std::uint32_t cs = 0;
    std::uint32_t clk = 0;
    std::size_t bus_log_bytes = 0;
};

std::istream& operator>>(std::istream& in, Reading& reading)
{
    return in >> std::hex >> reading.gpfsel0 >> reading.gplev0;
}

std::istream& operator>>(std::istream& in, Spi_reading& reading)
{
    return in >> std::hex >> reading.cs >> reading.clk >> std::dec >> reading.bus_log_bytes;
}

// The host's readings of one sampling, all taken while the guest waited; fails the calling
// test when there are none, or when the monitor stopped answering.
template <typename Kind>
void load_readings(const Model& model, const std::string& name, std::vector<Kind>& readings)
{
    const test_support::Machine machine = model.machine();
    ASSERT_NO_FATAL_FAILURE(test_support::expect_results_of_this_build(machine));
    const std::string path = machine.results + "/monitor/" + name;
    ASSERT_TRUE(test_support::exists(path))
        << "the host took no readings for " << name << ": run " << machine.rerun();
    std::vector<std::string> lines = lines_of(test_support::read_file(path));
    ASSERT_FALSE(lines.empty()) << path;
    ASSERT_EQ(lines.back(), "in time") << path << ": the guest went on before the readings";
    lines.pop_back();
    for (const std::string& line : lines) {
        std::istringstream words(line);
        Kind reading;
        ASSERT_TRUE(words >> reading) << path << ": " << line;
        readings.push_back(reading);
    }
    ASSERT_FALSE(readings.empty()) << path;
}

class RunsOnPi : public testing::TestWithParam<Model> {};

TEST_P(RunsOnPi, TheBootRanExactlyTheListedRuns)
{
    test_support::expect_exactly_the_listed_runs(GetParam().machine());
}

TEST_P(RunsOnPi, ItsStampListsWhatItRan)
{
    test_support::expect_stamp_of_what_it_ran(GetParam().machine());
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
    ASSERT_TRUE(test_support::exists(run.dir + "gpioinfo")) << "gpioinfo did not run";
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
    EXPECT_EQ(outcome.out, std::string(test_support::texts::blink_start) + "\n");
    const std::vector<std::string> err = lines_of(outcome.err);
    ASSERT_EQ(err.size(), 2u) << outcome.err;
    EXPECT_TRUE(err[0].starts_with(test_support::texts::gpio_not_found(""))) << err[0];
    EXPECT_NE(err[0].find(model.controller), std::string::npos) << err[0];
    EXPECT_NE(err[0].find(c.system_text), std::string::npos) << err[0];
    EXPECT_EQ(err[1], test_support::texts::blink_setup_failed);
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

class TickerOnPi : public testing::TestWithParam<std::tuple<Model, Program_name>> {};

TEST_P(TickerOnPi, HalfSecFirstThenAboutTwoForEveryHello)
{
    const auto& [model, ticker] = GetParam();
    test_support::expect_ticker_scenario(ticker.name, model.machine());
}

INSTANTIATE_TEST_SUITE_P(Programs, TickerOnPi,
                         testing::Combine(models,
                                          testing::ValuesIn(test_support::ticker_scenarios)),
                         test_support::case_name);

// What the SPI flash on chip select 0 received in one chip-select window: the bytes, and
// the host's times of the select and the deselect, in seconds.
struct Bus_frame {
    sim_board::Bytes bytes;
    double selected = 0;
    double deselected = 0;
};

// The frames of the machine's bus.log from byte `from` to byte `to`. A line of the log is
// "PID@SECONDS.MICROSECONDS:EVENT [DEVICE] TEXT": EVENT m25p80_select with TEXT "select"
// or "deselect", or m25p80_transfer with TEXT ending in "tx 0xBYTE", one byte received.
// Fails the calling test on a byte outside a window, or a window opened twice or left open.
void load_frames(const test_support::Machine& machine, std::size_t from, std::size_t to,
                 std::vector<Bus_frame>& frames)
{
    ASSERT_NO_FATAL_FAILURE(test_support::expect_results_of_this_build(machine));
    const std::string path = machine.results + "/bus.log";
    const std::string log = test_support::read_file(path);
    ASSERT_LE(from, to) << path;
    ASSERT_LE(to, log.size()) << path;
    bool selected = false;
    for (const std::string& line : lines_of(log.substr(from, to - from))) {
        const std::size_t at = line.find('@');
        const std::size_t colon = line.find(':', at);
        const std::size_t blank = line.find(' ', colon);
        ASSERT_NE(blank, std::string::npos) << path << ": " << line;
        const double time = std::stod(line.substr(at + 1, colon - at - 1));
        const std::string event = line.substr(colon + 1, blank - colon - 1);
        if (event == "m25p80_select" && line.ends_with("] select")) {
            ASSERT_FALSE(selected) << path << ": selected twice: " << line;
            selected = true;
            frames.push_back(Bus_frame{{}, time, 0});
        } else if (event == "m25p80_select" && line.ends_with("] deselect")) {
            ASSERT_TRUE(selected) << path << ": deselected outside a window: " << line;
            selected = false;
            frames.back().deselected = time;
        } else if (event == "m25p80_transfer") {
            ASSERT_TRUE(selected) << path << ": a byte outside a window: " << line;
            const std::size_t tx = line.rfind(" tx 0x");
            ASSERT_NE(tx, std::string::npos) << path << ": " << line;
            frames.back().bytes.push_back(
                static_cast<std::uint8_t>(std::stoul(line.substr(tx + 6), nullptr, 16)));
        } else {
            FAIL() << path << ": not an event of the flash: " << line;
        }
    }
    ASSERT_FALSE(selected) << path << ": the last window was left open";
}

// An SPI program's run on the bus, named for the program: its scenario, the signal that
// stops it, and whether the driver runs its transfers on the controller's interrupt (a
// transfer that takes longer than the driver's polling limit, 30 us at the speed asked
// for: spi_sender's three bytes at 500 kHz) or by polling (adc_reader's four at 10 MHz).
struct Spi_run_case : test_support::Named_case {
    const char* scenario;
    int stop_signal;
    bool on_interrupt;
};

const Spi_run_case spi_run_cases[] = {
    {"adc_reader", "adc_reader_reads", SIGINT, false},
    {"spi_sender", "spi_sender_sends", SIGTERM, true},
};
const auto spi_runs = testing::ValuesIn(spi_run_cases);

const Spi_run_case& spi_run_case(const std::string& program)
{
    return *std::find_if(std::begin(spi_run_cases), std::end(spi_run_cases),
                         [&](const Spi_run_case& c) { return program == c.name; });
}

// One SPI program's run, and what the bus carried between the host's readings just before
// and just after it.
struct Spi_program_run {
    Program_run run;
    std::vector<Bus_frame> frames;
};

void load_spi_run(const Model& model, const Spi_run_case& c, Spi_program_run& spi)
{
    ASSERT_NO_FATAL_FAILURE(load(c.scenario, c.name, spi.run, model.machine()));
    std::vector<Spi_reading> before;
    std::vector<Spi_reading> after;
    ASSERT_NO_FATAL_FAILURE(load_readings(model, std::string(c.scenario) + ".before", before));
    ASSERT_NO_FATAL_FAILURE(load_readings(model, std::string(c.scenario) + ".after", after));
    ASSERT_NO_FATAL_FAILURE(load_frames(model.machine(), before.back().bus_log_bytes,
                                        after.front().bus_log_bytes, spi.frames));
}

class SpiProgramOnPi : public testing::TestWithParam<std::tuple<Model, Spi_run_case>> {};

TEST_P(SpiProgramOnPi, PrintsItsLinesOnlyAndEndsByTheStop)
{
    const auto& [model, c] = GetParam();
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load(c.scenario, c.name, run, model.machine()));
    EXPECT_EQ(test_support::describe(run.outcome), test_support::ended_by(c.stop_signal));
    EXPECT_EQ(run.outcome.err, "");
    const std::string& out = run.outcome.out;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n') << "the last line was cut";
    const std::vector<std::string> lines = lines_of(out);
    for (const std::string& line : lines) {
        // The flash answers what it answers: any reading.
        ASSERT_TRUE(c.name == std::string("adc_reader") ? test_support::reading_value(line)
                                                        : line == test_support::echo_line)
            << '"' << line << '"';
    }
    // A second and a half and more: thousands of readings, a few echo lines at the least.
    EXPECT_GE(lines.size(), c.on_interrupt ? 5u : 1000u);
}

// The frames that the simulated board's tests and captures expect of the program, each in
// one chip-select window of GPIO 8: the set-up's, then one for each line printed.
TEST_P(SpiProgramOnPi, TheBusCarriesTheSimulatedBoardsFramesEachInOneChipSelectWindow)
{
    const auto& [model, c] = GetParam();
    const test_support::Spi_program& program = test_support::spi_program(c.name);
    Spi_program_run spi;
    ASSERT_NO_FATAL_FAILURE(load_spi_run(model, c, spi));
    const std::size_t lines = lines_of(spi.run.outcome.out).size();
    ASSERT_EQ(spi.frames.size(), program.setup_transfers() + lines);
    for (std::size_t i = 0; i < spi.frames.size(); ++i) {
        ASSERT_EQ(spi.frames[i].bytes, program.frame(i)) << "frame " << i;
        ASSERT_GE(spi.frames[i].deselected, spi.frames[i].selected) << "frame " << i;
    }
}

// Seen from the host while the program ran: the controller's clock divider (CLK) is the
// one for the program's speed, the fastest of the controller's even dividers of its clock
// that does not exceed it, and CS has the clock's polarity and phase at 0 (mode 0).
TEST_P(SpiProgramOnPi, TheClockDividerIsSetForItsSpeedInMode0)
{
    const auto& [model, c] = GetParam();
    const test_support::Spi_program& program = test_support::spi_program(c.name);
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load(c.scenario, c.name, run, model.machine()));
    std::istringstream clock_text(test_support::read_file(run.dir + "clock_hz"));
    double clock_hz = 0;
    ASSERT_TRUE(clock_text >> clock_hz) << run.dir << "clock_hz: " << clock_text.str();
    std::vector<Spi_reading> readings;
    ASSERT_NO_FATAL_FAILURE(load_readings(model, c.scenario, readings));
    for (const Spi_reading& reading : readings) {
        const std::uint32_t divider = reading.clk;
        ASSERT_GE(divider, 2u) << std::hex << "CLK 0x" << divider;
        EXPECT_EQ(divider % 2, 0u) << divider;
        EXPECT_LE(clock_hz / divider, program.clock_hz) << divider;
        if (divider > 2) {
            EXPECT_GT(clock_hz / (divider - 2), program.clock_hz) << divider;
        }
        EXPECT_EQ(reading.cs & 0xCu, 0u) << std::hex << "CS 0x" << reading.cs;
    }
}

// The driver's counts of transfers by the way it ran them (its debugfs), before and after
// the run: every frame on the bus was one transfer, run the way its length and speed ask.
TEST_P(SpiProgramOnPi, TheDriverRanEveryTransferOnTheInterruptOrByPollingAsItsSpeedAsks)
{
    const auto& [model, c] = GetParam();
    Spi_program_run spi;
    ASSERT_NO_FATAL_FAILURE(load_spi_run(model, c, spi));
    std::map<std::string, long> ran;
    for (const char* when : {"before", "after"}) {
        const std::string path = spi.run.dir + "transfers." + when;
        const std::vector<std::string> lines = lines_of(test_support::read_file(path));
        ASSERT_EQ(lines.size(), 4u) << path << ": the driver's four counts";
        for (const std::string& line : lines) {
            std::istringstream words(line);
            std::string way;
            long count = 0;
            ASSERT_TRUE(words >> way >> count) << path << ": " << line;
            ran[way] += std::string(when) == "after" ? count : -count;
        }
    }
    const long frames = static_cast<long>(spi.frames.size());
    EXPECT_EQ(ran["dma"], 0);
    if (c.on_interrupt) {
        EXPECT_EQ(ran["irq"], frames);
        EXPECT_EQ(ran["polling"] + ran["irq_after_polling"], 0);
    } else {
        // A poll that outlasts its limit on a loaded host goes on on the interrupt.
        EXPECT_EQ(ran["polling"] + ran["irq_after_polling"], frames);
        EXPECT_EQ(ran["irq"], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiProgramOnPi, testing::Combine(models, spi_runs),
                         test_support::case_name);

// One transfer, then a pause of 100 ms: the frames' starts are at least that far apart on
// the host's clock, which the emulated clock follows, and not much more.
class SpiSenderOnPi : public testing::TestWithParam<Model> {};

TEST_P(SpiSenderOnPi, FramesRoughly100msApart)
{
    Spi_program_run spi;
    ASSERT_NO_FATAL_FAILURE(load_spi_run(GetParam(), spi_run_case("spi_sender"), spi));
    ASSERT_GE(spi.frames.size(), 3u);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < spi.frames.size(); ++i) {
        gaps.push_back(spi.frames[i].selected - spi.frames[i - 1].selected);
        EXPECT_GE(gaps.back(), 0.095) << "frame " << i;
    }
    std::sort(gaps.begin(), gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 0.3) << "the median gap";
}

INSTANTIATE_TEST_SUITE_P(Models, SpiSenderOnPi, models, test_support::case_name);

// Without the controller's driver there is no /dev/spidev0.0.
class NoSpiDriverOnPi : public testing::TestWithParam<std::tuple<Model, Program_name>> {};

TEST_P(NoSpiDriverOnPi, GivesTheOpenMessageAndStatusOne)
{
    const auto& [model, program] = GetParam();
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("no_spi_driver", program.name, run, model.machine()));
    EXPECT_EQ(test_support::describe(run.outcome), test_support::exited_with(1));
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_EQ(run.outcome.err, test_support::spi_open_message);
}

INSTANTIATE_TEST_SUITE_P(Programs, NoSpiDriverOnPi,
                         testing::Combine(models, testing::Values(Program_name{"adc_reader"},
                                                                  Program_name{"spi_sender"})),
                         test_support::case_name);

// Every question of the spidev interface, asked of the Pi's kernel: the answer that the
// table holds for the emulated Pi 4 (Spidev_answers.h), on both models. Its first reading
// of the speed is the device tree's spi-max-frequency, and it opens the device after
// no_spi_driver has loaded the driver again.
class SpidevOnPi : public testing::TestWithParam<std::tuple<Model, test_support::Answer>> {};

TEST_P(SpidevOnPi, AnswersAsTheTableSays)
{
    const auto& [model, row] = GetParam();
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("spidev_questions", "spidev_questions", run, model.machine()));
    EXPECT_EQ(test_support::describe(run.outcome), test_support::exited_with(0));
    EXPECT_EQ(run.outcome.err, "");
    test_support::expect_answer(lines_of(run.outcome.out), row, row.pi, nullptr, model.name);
}

INSTANTIATE_TEST_SUITE_P(Table, SpidevOnPi,
                         testing::Combine(models, testing::ValuesIn(test_support::table())),
                         test_support::case_name);

// Every question of the GPIO character device, asked of the Pi 4's kernel (gpiolib-cdev on
// pinctrl-bcm2711, the SPI driver's chip selects holding GPIO 7 and 8): the answer that the
// table holds (Gpio_answers.h). The table is the Pi 4's controller's; the Pi 3's
// (pinctrl-bcm2835, 54 lines) answers the same client to its end, with nothing on standard
// error.
class GpioOnPi : public testing::TestWithParam<test_support::Answer> {};

TEST_P(GpioOnPi, AnswersAsTheTableSays)
{
    const test_support::Answer& row = GetParam();
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(
        load("gpio_questions", "gpio_questions", run, test_support::machine_model("raspi4")));
    EXPECT_EQ(test_support::describe(run.outcome), test_support::exited_with(0));
    EXPECT_EQ(run.outcome.err, "");
    test_support::gpio_answers::expect_answer(lines_of(run.outcome.out), row, row.pi, nullptr,
                                              "raspi4");
}

// Named for the model, whose boot the cases need.
INSTANTIATE_TEST_SUITE_P(raspi4, GpioOnPi, testing::ValuesIn(test_support::gpio_answers::table()),
                         test_support::case_name);

class GpioOnOtherPi : public testing::TestWithParam<Model> {};

TEST_P(GpioOnOtherPi, TheClientAsksEveryQuestionOfItsController)
{
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("gpio_questions", "gpio_questions", run, GetParam().machine()));
    EXPECT_EQ(test_support::describe(run.outcome), test_support::exited_with(0));
    EXPECT_EQ(run.outcome.err, "");
    const std::vector<std::string> lines = lines_of(run.outcome.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "chip info: label pinctrl-bcm2835, 54 lines");
    // Four fewer lines of the controller than the Pi 4's table asks about.
    EXPECT_EQ(lines.size() + 4, test_support::gpio_answers::table().size());
}

INSTANTIATE_TEST_SUITE_P(Models, GpioOnOtherPi,
                         testing::Values(Model{"raspi3", "pinctrl-bcm2835", 54}),
                         test_support::case_name);

// The rows whose answer depends on the driver finding its device anew: no_spi_driver
// unloads the driver and loads it again, and a later SPI scenario of the same boot opens
// the device first thing (a driver left unloaded shows there).
TEST(ScenariosOfThePis, AnSpiClientRunsAfterTheDriverIsLoadedAgain)
{
    const std::vector<std::string> runs = test_support::listed_runs();
    const auto unloaded = std::find(runs.begin(), runs.end(), "no_spi_driver/spi_sender");
    ASSERT_NE(unloaded, runs.end());
    EXPECT_NE(std::find(unloaded, runs.end(), "spidev_questions/spidev_questions"), runs.end());
}

// The bus time that QEMU does not model, from the kernel's rule and the SoC's clock: the
// divider for a speed is the even one at or above the clock over the speed (at most
// 65,536), the rule that TheClockDividerIsSetForItsSpeedInMode0 sees the emulated
// controller set; with the core clock that the emulated SoC gives spi-bcm2835, 100 bytes
// at 10 kHz take at least the table's 70 ms on a real Pi (80 ms).
class SpiBusTimeOnPi : public testing::TestWithParam<Model> {};

TEST_P(SpiBusTimeOnPi, HundredBytesAt10kHzTakeTheTablesTimeOnARealPi)
{
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("adc_reader_reads", "adc_reader", run, GetParam().machine()));
    std::istringstream clock_text(test_support::read_file(run.dir + "clock_hz"));
    double clock_hz = 0;
    ASSERT_TRUE(clock_text >> clock_hz) << run.dir << "clock_hz: " << clock_text.str();
    constexpr double speed_hz = 10'000;
    auto divider = static_cast<std::uint64_t>(std::ceil(clock_hz / speed_hz));
    divider += divider % 2;
    ASSERT_LE(divider, 65'536u) << "10 kHz is below the controller's slowest clock";
    const double seconds = 100 * 8 * static_cast<double>(divider) / clock_hz;
    EXPECT_GE(seconds, 0.07);
    EXPECT_LT(seconds, 0.09);
    const auto row = std::find_if(test_support::table().begin(), test_support::table().end(),
                                  [](const test_support::Answer& a) {
                                      return std::string(a.name) == "Message1100BytesAt10KHz";
                                  });
    ASSERT_NE(row, test_support::table().end());
    EXPECT_STREQ(row->real(), "at least 0.07 s");
}

INSTANTIATE_TEST_SUITE_P(Models, SpiBusTimeOnPi, models, test_support::case_name);

// The benchmark's two loops ran on the controller: each counted its writes over its window
// in every round ("WRITES SECONDS") and ended by itself, and led_blink, with the counting
// preload, said nothing on standard error, so every write went on to the backend and
// succeeded.
class ToggleRateOnPi : public testing::TestWithParam<Model> {};

TEST_P(ToggleRateOnPi, BothLoopsWroteThePinForTheirWholeWindowInEveryRound)
{
    const test_support::Machine machine = GetParam().machine();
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
