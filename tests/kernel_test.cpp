// The arm64 programs on a real arm64 kernel, through Linux's spidev driver and the
// Cadence SPI controller driver: the results of one boot of the board in a box
// (sim_board/kernel/kernel_board), judged here, one program run per test.
#include "Child.h"
#include "Gpio_board.h"
#include "e2e_checks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sim_board::Gpio_call;
using sim_board::Outcome;
using sim_board::read_file;

// Picks the directory that holds the results. The environment variable wins over the path compiled
// in as a macro of the same name, and a variable that is set but empty counts as unset.
std::string results_dir()
{
    const char* dir = std::getenv("WORKBENCH_KERNEL_RESULTS");
    return dir != nullptr && *dir != '\0' ? dir : WORKBENCH_KERNEL_RESULTS;
}

// F_OK asks only whether the path resolves, not whether it can be read.
bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// One program run of one scenario, as the board sent it back.
struct Kernel_run {
    bool absent = false; // the program was not built, so it was not run
    Outcome outcome;
    // Stays 0 when the run left no "window" file, so a test that needs a duration must first
    // assert a lower bound on it.
    double seconds = 0; // from start to the stop signal, for runs stopped by a signal
    std::vector<Gpio_call> gpio_calls; // what the wiringPi stand-in recorded, if it ran
};

// Fails the calling test when the run did not come back.
void load(const std::string& scenario, const std::string& program, Kernel_run& run)
{
    const std::string dir = results_dir() + "/" + scenario + "/" + program + "/";
    // An ASSERT returns only from the function it stands in, and that function must return void.
    // So the run comes back through a reference, and the caller has to check for the failure
    // itself, as LOAD_OR_SKIP does.
    ASSERT_TRUE(exists(dir + "status"))
        << "no result for " << scenario << "/" << program << " in " << results_dir()
        << ": run sim_board/kernel/kernel_board --out " << results_dir() << " run";
    const std::string status = read_file(dir + "status");
    // The comparison includes the newline, so "absent" without one falls through to the parser
    // below and fails there for want of a number.
    if (status == "absent\n") {
        run.absent = true;
        return;
    }
    std::istringstream words(status);
    std::string how;
    int number = -1;
    // The status is a word and a number. "exit 1" becomes exited, status 1, signal 0; "signal 2"
    // becomes not exited, status -1, signal 2. Any other word fails the test with the text as its
    // message.
    ASSERT_TRUE(words >> how >> number && (how == "exit" || how == "signal")) << status;
    run.outcome.exited = how == "exit";
    run.outcome.status = run.outcome.exited ? number : -1;
    run.outcome.signal = run.outcome.exited ? 0 : number;
    // The mere presence of this file is the flag; its content is not read.
    run.outcome.timed_out = exists(dir + "timed_out");
    run.outcome.out = read_file(dir + "stdout");
    run.outcome.err = read_file(dir + "stderr");
    // Two numbers in seconds, start then stop: "100.5 103.0" gives 2.5. If either cannot be read,
    // the difference is not a positive duration, and the lower bounds in the tests that use it
    // reject the run.
    if (exists(dir + "window")) {
        double started = 0;
        double stopped = 0;
        std::istringstream(read_file(dir + "window")) >> started >> stopped;
        run.seconds = stopped - started;
    }
    run.gpio_calls = sim_board::read_gpio_record(dir + "gpio");
}

// A macro rather than a function, because both the failed assertion and GTEST_SKIP must return
// from the test body itself. After it, the run is known to be loaded and present.
#define LOAD_OR_SKIP(scenario, program, run)                                                       \
    do {                                                                                           \
        ASSERT_NO_FATAL_FAILURE(load(scenario, program, run));                                     \
        if ((run).absent) {                                                                        \
            GTEST_SKIP() << (program) << " was not built";                                         \
        }                                                                                          \
    } while (false)

// Splits without the newlines. "a\nb" and "a\nb\n" give the same two lines, so a cut last line
// can't be seen here and callers check the final character of the text themselves.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every line of text is a whole reading line; returns how many there are.
std::size_t expect_reading_lines(const std::string& text)
{
    // back() is undefined on an empty string. Empty text passes here and returns 0, which the
    // callers' minimum counts then reject.
    if (!text.empty()) {
        EXPECT_EQ(text.back(), '\n') << "the last line was cut";
    }
    // No leading zeros and at most eight digits, so std::stoul below can't overflow.
    const std::regex reading("Valeur du CAN : (0|[1-9][0-9]{0,7})");
    std::vector<std::string> lines = lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        // The range test runs only after a match, since match[1] is meaningless otherwise. The
        // limit is 24 bits: 16777215 passes, 16777216 has eight digits too but fails.
        if (!std::regex_match(lines[i], match, reading) || std::stoul(match[1]) >= 1u << 24) {
            ADD_FAILURE() << "line " << i << ": \"" << lines[i] << "\"";
            // Reports only the first bad line, so a garbled run doesn't flood the log. The count
            // returned still includes every line, good or bad.
            break;
        }
    }
    return lines.size();
}

TEST(AdcReaderOnKernel, DriverTakesTheSettingsAndReadingsFlowUntilSigint)
{
    Kernel_run run;
    LOAD_OR_SKIP("adc_reader_reads", "adc_reader", run);
    const Outcome& outcome = run.outcome;
    // Death by the signal itself is expected: a program that caught it and exited would have
    // signal 0 here.
    EXPECT_EQ(outcome.signal, SIGINT) << sim_board::describe(outcome);
    // A refused setting or a failed transfer would have left a message here.
    EXPECT_EQ(outcome.err, "");
    EXPECT_GE(expect_reading_lines(outcome.out), 100u);
}

TEST(AdcReaderOnKernel, DeviceUnboundMidRunEndsWithTheKernelsOwnErrorText)
{
    Kernel_run run;
    LOAD_OR_SKIP("adc_reader_unbind", "adc_reader", run);
    const Outcome& outcome = run.outcome;
    EXPECT_TRUE(outcome.exited && outcome.status == 1) << sim_board::describe(outcome);
    EXPECT_EQ(outcome.err,
              "Erreur lors du transfert SPI: Cannot send after transport endpoint shutdown\n");
    // At least one reading shows that transfers worked before the device went away, so the error
    // isn't from a start that never succeeded.
    EXPECT_GE(expect_reading_lines(outcome.out), 1u);
}

struct Node_case {
    const char* scenario;
    const char* program;
    const char* err;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Node_case. Without it a failure would show the struct as raw bytes.
void PrintTo(const Node_case& c, std::ostream* os)
{
    *os << c.scenario << "/" << c.program;
}

class BadNodeOnKernel : public testing::TestWithParam<Node_case> {};

TEST_P(BadNodeOnKernel, OnlyTheMessageAndStatusOne)
{
    const Node_case& c = GetParam();
    Kernel_run run;
    LOAD_OR_SKIP(c.scenario, c.program, run);
    EXPECT_TRUE(run.outcome.exited && run.outcome.status == 1) << sim_board::describe(run.outcome);
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_EQ(run.outcome.err, c.err);
}

constexpr const char* open_message =
    "Erreur lors de l'ouverture du périphérique SPI: No such file or directory\n";
// Here the open succeeds and the first refused ioctl ends the program, so this case reaches one
// step further than the missing node.
constexpr const char* mode_message =
    "Erreur lors de la configuration du mode SPI: Inappropriate ioctl for device\n";

INSTANTIATE_TEST_SUITE_P(Table, BadNodeOnKernel,
                         testing::Values(Node_case{"missing_node", "adc_reader", open_message},
                                         Node_case{"missing_node", "spi_sender", open_message},
                                         Node_case{"not_spi_node", "adc_reader", mode_message},
                                         Node_case{"not_spi_node", "spi_sender", mode_message}),
                         [](const testing::TestParamInfo<Node_case>& param) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and requires them to be unique, hence scenario and program
                             // together: "missing_node_adc_reader".
                             return std::string(param.param.scenario) + "_" + param.param.program;
                         });

TEST(SpiSenderOnKernel, OneEchoLinePerCycleAboutTenASecond)
{
    Kernel_run run;
    LOAD_OR_SKIP("spi_sender_sends", "spi_sender", run);
    const Outcome& outcome = run.outcome;
    EXPECT_EQ(outcome.signal, SIGINT) << sim_board::describe(outcome);
    EXPECT_EQ(outcome.err, "");
    std::vector<std::string> lines = lines_of(outcome.out);
    for (const std::string& line : lines) {
        ASSERT_EQ(line, "Données envoyées :11 05 FF ");
    }
    EXPECT_EQ(outcome.out.back(), '\n');
    // One line at once, then one per 100 ms pause at most; a loaded machine only slows it.
    ASSERT_GT(run.seconds, 1.0);
    // For a run of 3 s this allows at most 1 + 30 + 1 = 32 lines, and the next check wants at
    // least 15, half the nominal rate.
    EXPECT_LE(static_cast<double>(lines.size()), 1 + run.seconds * 10 + 1);
    EXPECT_GE(static_cast<double>(lines.size()), run.seconds * 10 / 2);
}

class TickerOnKernel : public testing::TestWithParam<const char*> {};

// Periods only ever run late, so the counts have hard upper bounds and loose lower ones.
TEST_P(TickerOnKernel, HalfSecFirstThenAboutTwoForEveryHello)
{
    const std::string program = GetParam();
    Kernel_run run;
    // Each ticker has a scenario named after itself, so the program name serves for both
    // directories.
    LOAD_OR_SKIP(program, program, run);
    const Outcome& outcome = run.outcome;
    EXPECT_EQ(outcome.signal, SIGTERM) << sim_board::describe(outcome);
    EXPECT_EQ(outcome.err, "");
    std::vector<std::string> lines = lines_of(outcome.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Half Sec");
    std::size_t hello = 0;
    std::size_t half = 0;
    for (const std::string& line : lines) {
        ASSERT_TRUE(line == "Hello, World!" || line == "Half Sec") << '"' << line << '"';
        // The conditional yields one of the two counters as an lvalue, and that one is
        // incremented.
        ++(line == "Hello, World!" ? hello : half);
    }
    ASSERT_GT(run.seconds, 2.0);
    // In a run of 5 s, at most 5 hellos and 10 halves.
    EXPECT_LE(static_cast<double>(hello), run.seconds);
    EXPECT_LE(static_cast<double>(half), run.seconds * 2);
    EXPECT_GE(hello, 1u);
    EXPECT_LE(half, 2 * hello + 2);
    // With the check above, keeps half within 2 of twice hello: 4 hellos allow 6 to 10 halves. The
    // 2 is added on the left because 2 * hello - 2 would wrap round in unsigned arithmetic if
    // hello were 0.
    EXPECT_GE(half + 2, 2 * hello);
}

INSTANTIATE_TEST_SUITE_P(Programs, TickerOnKernel, testing::Values("thread_ticker", "poll_ticker"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

TEST(LedBlinkOnKernel, DrivesPin8ThroughTheGpioStandInUntilStopped)
{
    Kernel_run run;
    LOAD_OR_SKIP("led_blink", "led_blink", run);
    const Outcome& outcome = run.outcome;
    EXPECT_EQ(outcome.signal, SIGTERM) << sim_board::describe(outcome);
    EXPECT_EQ(outcome.out, "Raspberry Pi blink\nMAIN after setup\n");
    EXPECT_EQ(outcome.err, sim_board::gpio_notice);

    const std::vector<Gpio_call>& calls = run.gpio_calls;
    // Must stop the test on failure, so that the sequence is judged only on a full record.
    ASSERT_EQ(calls.size(), sim_board::gpio_record_capacity) << "the record did not fill up";
    e2e_checks::expect_blink_calls(calls);
}

} // namespace
