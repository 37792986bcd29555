// The arm64 programs on a real arm64 kernel, through Linux's spidev driver and the
// Cadence SPI controller driver: the results of one boot of the board in a box
// (machines/spi_box/spi_box), judged here, one program run per test. The runs are those
// that machines/spi_box/scenarios lists.
#include "Cases.h"
#include "Gpio_checks.h"
#include "Gpio_record_reader.h"
#include "Machine_run.h"
#include "Program_cases.h"
#include "Program_lines.h"
#include "Spidev_answers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using sim_board::Gpio_call;
using test_support::lines_of;
using test_support::load;
using test_support::Program_run;

// Every line of text is a whole reading line; returns how many there are.
std::size_t expect_reading_lines(const std::string& text)
{
    EXPECT_TRUE(test_support::whole_readings(text));
    return test_support::line_count(text);
}

TEST(SpiBoxRuns, TheBootRanExactlyTheListedRuns)
{
    test_support::expect_exactly_the_listed_runs();
}

TEST(SpiBoxRuns, ItsStampListsWhatItRan)
{
    test_support::expect_stamp_of_what_it_ran();
}

// Results are of this build while their stamp is newer than every file it lists, and only
// then: a fixture of a stamp and one file it lists, each as the row makes it.
struct Stamp_case : test_support::Named_case {
    bool stamp;           // there is a stamp
    bool lists_the_file;  // it lists the file (else it is empty)
    bool file_there;      // the file is there
    int file_age_seconds; // how much older than the stamp the file is (newer below 0)
    const char* why_not;  // what not_of_this_build's answer says ("" for of this build)
};

class ResultsOfThisBuild : public testing::TestWithParam<Stamp_case> {};

TEST_P(ResultsOfThisBuild, WhileTheStampIsNewerThanEveryFileItLists)
{
    namespace fs = std::filesystem;
    const Stamp_case& c = GetParam();
    const test_support::Temporary_folder results;
    const std::string input = results.path("adc_reader");
    const std::string stamp = results.path("stamp");
    if (c.stamp) {
        std::ofstream(stamp) << (c.lists_the_file ? input + "\n" : "");
    }
    if (c.file_there) {
        std::ofstream(input) << "program";
    }
    const fs::file_time_type now = fs::file_time_type::clock::now();
    if (c.stamp) {
        fs::last_write_time(stamp, now);
    }
    if (c.file_there) {
        fs::last_write_time(input, now - std::chrono::seconds(c.file_age_seconds));
    }
    const std::string why = test_support::not_of_this_build(results.path());
    if (std::string(c.why_not).empty()) {
        EXPECT_EQ(why, "");
    } else {
        EXPECT_NE(why.find(c.why_not), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ResultsOfThisBuild,
                         testing::Values(Stamp_case{"every_file_older", true, true, true, 5, ""},
                                         Stamp_case{"a_file_changed_since", true, true, true, -5,
                                                    "adc_reader changed since"},
                                         Stamp_case{"a_file_gone_since", true, true, false, 0,
                                                    "adc_reader is gone since"},
                                         Stamp_case{"no_stamp", false, false, true, 5, "no stamp"},
                                         Stamp_case{"an_empty_stamp", true, false, true, 5,
                                                    "stamp lists nothing"}),
                         test_support::case_name);

// The run of program in scenario ended as end says, with err on standard error, and out on
// standard output where it is given.
void expect_run(const char* scenario, const char* program, const std::string& end,
                const std::string& err, const std::optional<std::string>& out)
{
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load(scenario, program, run));
    EXPECT_EQ(test_support::describe(run.outcome), end);
    EXPECT_EQ(run.outcome.err, err);
    if (out) {
        EXPECT_EQ(run.outcome.out, *out);
    }
}

// How each program run ended, and its standard error, whole; its standard output too where
// that is all of it.
struct Run_case : test_support::Named_case {
    const char* scenario;
    const char* program;
    std::string end; // as test_support::describe says it
    std::string err;
    std::optional<std::string> out; // own_test: judged below, by the program's own test
};

class RunOnKernel : public testing::TestWithParam<Run_case> {};

TEST_P(RunOnKernel, EndsAsItShouldWithOnlyItsOwnMessages)
{
    const Run_case& c = GetParam();
    expect_run(c.scenario, c.program, c.end, c.err, c.out);
}

const std::string open_message = test_support::spi_open_message;
const std::string mode_message =
    test_support::texts::error_line(test_support::texts::spi_mode_failed, std::strerror(ENOTTY));

constexpr auto own_test = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Table, RunOnKernel,
    testing::Values(
        // A refused setting or a failed transfer would have left a message.
        Run_case{"adc_reader_reads", "adc_reader_reads", "adc_reader",
                 test_support::ended_by(SIGINT), "", own_test},
        // The kernel's own error text for a device gone mid-run.
        Run_case{"adc_reader_unbind", "adc_reader_unbind", "adc_reader",
                 test_support::exited_with(1),
                 test_support::transfer_error(std::strerror(ESHUTDOWN)), own_test},
        Run_case{"spi_sender_sends", "spi_sender_sends", "spi_sender",
                 test_support::ended_by(SIGINT), "", own_test},
        Run_case{"thread_ticker", "thread_ticker", "thread_ticker", test_support::ended_by(SIGTERM),
                 "", own_test},
        Run_case{"poll_ticker", "poll_ticker", "poll_ticker", test_support::ended_by(SIGTERM), "",
                 own_test},
        Run_case{"led_blink", "led_blink", "led_blink", test_support::ended_by(SIGTERM),
                 std::string(test_support::texts::standin_notice) + "\n",
                 test_support::blink_lines()}),
    test_support::case_name);

// A node that the SPI programs cannot use, a scenario each, where both programs run: each
// fails at once with that node's message alone and status 1, nothing on standard output.
struct Node_case : test_support::Named_case { // named for the scenario
    std::string err;
};

const Node_case node_cases[] = {
    {"missing_node", open_message},
    {"not_spi_node", mode_message},
};

class SpiNodeOnKernel
    : public testing::TestWithParam<std::tuple<Node_case, test_support::Spi_program>> {};

TEST_P(SpiNodeOnKernel, OnlyItsMessageAndStatusOne)
{
    const auto& [node, program] = GetParam();
    expect_run(node.name, program.name, test_support::exited_with(1), node.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, SpiNodeOnKernel,
                         testing::Combine(testing::ValuesIn(node_cases),
                                          testing::ValuesIn(test_support::spi_programs)),
                         test_support::case_name);

TEST(AdcReaderOnKernel, ReadingsFlowUntilSigint)
{
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("adc_reader_reads", "adc_reader", run));
    EXPECT_GE(expect_reading_lines(run.outcome.out), 100u);
}

TEST(AdcReaderOnKernel, DeviceUnboundMidRunKeepsEveryReadingBeforeIt)
{
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("adc_reader_unbind", "adc_reader", run));
    EXPECT_GE(expect_reading_lines(run.outcome.out), 1u);
}

TEST(SpiSenderOnKernel, OneEchoLinePerCycleAboutTenASecond)
{
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("spi_sender_sends", "spi_sender", run));
    const std::string& out = run.outcome.out;
    std::vector<std::string> lines = lines_of(out);
    for (const std::string& line : lines) {
        ASSERT_EQ(line, test_support::echo_line);
    }
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    // One line at once, then one per 100 ms pause at most; a loaded machine only slows it.
    ASSERT_GT(run.seconds, 1.0);
    EXPECT_LE(static_cast<double>(lines.size()), 1 + run.seconds * 10 + 1);
    EXPECT_GE(static_cast<double>(lines.size()), run.seconds * 10 / 2);
}

class TickerOnKernel : public testing::TestWithParam<test_support::Named_case> {};

TEST_P(TickerOnKernel, HalfSecFirstThenAboutTwoForEveryHello)
{
    test_support::expect_ticker_scenario(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Programs, TickerOnKernel,
                         testing::ValuesIn(test_support::ticker_scenarios),
                         test_support::case_name);

TEST(LedBlinkOnKernel, DrivesPin8ThroughTheGpioStandInUntilStopped)
{
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("led_blink", "led_blink", run));
    const std::vector<Gpio_call> calls = sim_board::read_gpio_record(run.dir + "gpio");
    ASSERT_EQ(calls.size(), sim_board::gpio_record_capacity) << "the record did not fill up";
    test_support::expect_blink_calls(calls);
}

// Every question of the spidev interface, asked by the same client of the box's kernel and
// of the simulated board (run here, now): one test per question. Each answers as the
// table says (Spidev_answers.h): the box as the emulated Pi 4 but where its controller or
// device tree differ, the board as a real Pi but where it does not yet; where the table
// says nothing else, the two alike.
class SpidevOnKernel : public testing::TestWithParam<test_support::Answer> {};

TEST_P(SpidevOnKernel, AnswersAsTheSimulatedBoardDoes)
{
    static const std::vector<std::string> simulated = test_support::simulated_lines();
    const test_support::Answer& row = GetParam();
    Program_run run;
    ASSERT_NO_FATAL_FAILURE(load("spidev_questions", "spidev_questions", run));
    EXPECT_EQ(test_support::describe(run.outcome), test_support::exited_with(0));
    EXPECT_EQ(run.outcome.err, "");
    test_support::expect_answer(lines_of(run.outcome.out), row, row.on_box(), row.box.why,
                                "the SPI box");
    test_support::expect_answer(simulated, row, row.simulated(), row.board.why,
                                "the simulated board");
}

INSTANTIATE_TEST_SUITE_P(Table, SpidevOnKernel, testing::ValuesIn(test_support::table()),
                         test_support::case_name);

} // namespace
