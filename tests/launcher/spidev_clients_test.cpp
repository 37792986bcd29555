// Clients that nobody here wrote, on the simulated /dev/spidev0.0: Debian's python3-spidev
// (py-spidev, the usual way to talk to an MCP3564 from Python) and spi-tools' spi-config.
// Each runs as its users run it, this machine's own tool under sim_board_run, judged on its
// whole output and end; py-spidev also on a board of the test's own, where what reached the
// bus is seen request by request. And a probe of ours built as Debian builds those clients
// (fortified), whose read() is the C library's checked one.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Program_board.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Spi_board.h"
#include "Stock_mcp3564.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sim_board::Request_kind;
using test_support::describe;
using test_support::exited_with;
using test_support::Outcome;

// tool with its arguments, on board.
Outcome run_on(sim_board::Spi_board& board, const std::string& tool,
               std::vector<std::string> arguments)
{
    return test_support::run(
        test_support::on_board(board, test_support::native_launch(tool, std::move(arguments))));
}

const std::string client = test_support::checkout_path("tests/launcher/clients/stock_mcp3564.py");

// On a board of the test's own, the input held at half the reference: every reading exact,
// and every request the client made seen.
TEST(PySpidev, ReadsTheSettingsBackAndSpeaksTheStockConvertersCommands)
{
    sim_board::Spi_board board;
    // Half of the reference on the input: 0x400000.
    board.attach(std::make_shared<sim_board::Stock_mcp3564>([] { return 0.5; }));
    const Outcome outcome = run_on(board, "/usr/bin/python3", {client});
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // The status byte first in every frame: 0x1e until the power-on flag has been read,
    // then 0x1f, or 0x1b while the converter converts (new data ready).
    EXPECT_EQ(outcome.out, "settings: mode 0, 8 bits, 125000000 Hz\n"
                           "set: mode 0, 10000000 Hz\n"
                           "adcdata before a conversion: 1e 00 00 00\n"
                           "config0 conversion mode: 1f 00\n"
                           "adcdata: 1b 40 00 00\n"
                           "adcdata static read, twice: 1b 40 00 00 40 00 00\n"
                           "register map: 1b 40 00 00 c3 0c 8b c0 33 01 00 00 00 00 00 00 00 00 "
                           "00 80 00 00 90 00 00 50 a5 00 0f 00 00\n"
                           "the workbench's frame: 00 00 00 00\n"
                           "readbytes, zeros out: 00 00 00 00\n"
                           "standby: 1b\n"
                           "full reset: 1f\n"
                           "config0 after the reset: 1e c0\n");
    // CONFIG3 went through write(), readbytes through read() (py-spidev's is fortified: the
    // C library's __read_chk), the readings through SPI_IOC_MESSAGE at the speed set.
    std::vector<sim_board::Request> writes;
    std::vector<sim_board::Request> reads;
    for (const sim_board::Request& r : board.requests()) {
        if (r.kind == Request_kind::write) {
            writes.push_back(r);
        }
        if (r.kind == Request_kind::read) {
            reads.push_back(r);
        }
        if (r.kind == Request_kind::transfer) {
            ASSERT_EQ(r.message.size(), 1u);
            EXPECT_EQ(r.message[0].speed_hz, 10'000'000u);
        }
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].sent, (sim_board::Bytes{0x52, 0xC0}));
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].value, 4u);
}

// Whether text is expected, word by word, where each "~~" of expected stands for one byte
// of a reading, three in a row for one 24-bit value, which must lie within [low, high] (as
// two's complement when signed_value).
struct Reading_range {
    long low;
    long high;
    bool signed_value;
};

testing::AssertionResult matches(const std::string& text, const std::string& expected,
                                 const Reading_range& range)
{
    std::istringstream got(text);
    std::istringstream want(expected);
    std::string word;
    std::string pattern;
    std::vector<std::string> bytes;
    while (want >> pattern) {
        if (!(got >> word)) {
            return testing::AssertionFailure() << "ends before \"" << pattern << "\":\n" << text;
        }
        if (pattern != "~~") {
            if (word != pattern) {
                return testing::AssertionFailure()
                       << "\"" << word << "\" where \"" << pattern << "\" is due:\n"
                       << text;
            }
            continue;
        }
        bytes.push_back(word);
        if (bytes.size() < 3) {
            continue;
        }
        long value = std::stol(bytes[0] + bytes[1] + bytes[2], nullptr, 16);
        if (range.signed_value && value >= 0x800000) {
            value -= 0x1000000;
        }
        if (value < range.low || value > range.high) {
            return testing::AssertionFailure() << "reading " << value << " out of [" << range.low
                                               << ", " << range.high << "]:\n"
                                               << text;
        }
        bytes.clear();
    }
    if (got >> word) {
        return testing::AssertionFailure() << "more than expected, from \"" << word << "\":\n"
                                           << text;
    }
    // Line by line too: the words alone would pass lines run together.
    if (test_support::line_count(text) != test_support::line_count(expected)) {
        return testing::AssertionFailure() << "other lines than expected:\n" << text;
    }
    return testing::AssertionSuccess();
}

// The same client as a user runs it, sim_board_run /usr/bin/python3 CLIENT, on each of the
// launcher's converters: the stock MCP3564 answers the data sheet's commands and ignores the
// workbench's frame; the workbench's framing (the default) answers that frame alone with its
// slow sine around mid-scale, and everything else with zeros. Both read the settings back
// as the board has them at first.
struct Launcher_case : test_support::Named_case {
    std::vector<std::string> options;
    std::string notice;
    std::string out; // "~~": a byte of a reading
    Reading_range readings;
};

class PySpidevUnderTheLauncher : public testing::TestWithParam<Launcher_case> {};

TEST_P(PySpidevUnderTheLauncher, OpensTheDeviceReadsTheSettingsAndGetsReadings)
{
    const Launcher_case& c = GetParam();
    std::vector<std::string> words = c.options;
    words.insert(words.end(), {"/usr/bin/python3", client});
    const Outcome outcome = test_support::run(test_support::sim_board_launch(words));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.err, c.notice);
    EXPECT_TRUE(matches(outcome.out, c.out, c.readings));
}

const std::string settings_lines = "settings: mode 0, 8 bits, 125000000 Hz\n"
                                   "set: mode 0, 10000000 Hz\n";

INSTANTIATE_TEST_SUITE_P(
    Converters, PySpidevUnderTheLauncher,
    testing::Values(
        // A quarter of the reference either way of 0, in two's complement.
        Launcher_case{"Stock",
                      {"--converter", "stock"},
                      test_support::launcher_stock_notice,
                      settings_lines + "adcdata before a conversion: 1e 00 00 00\n"
                                       "config0 conversion mode: 1f 00\n"
                                       "adcdata: 1b ~~ ~~ ~~\n"
                                       "adcdata static read, twice: 1b ~~ ~~ ~~ ~~ ~~ ~~\n"
                                       "register map: 1b ~~ ~~ ~~ c3 0c 8b c0 33 01 00 00 00 00 "
                                       "00 00 00 00 00 80 00 00 90 00 00 50 a5 00 0f 00 00\n"
                                       "the workbench's frame: 00 00 00 00\n"
                                       "readbytes, zeros out: 00 00 00 00\n"
                                       "standby: 1b\n"
                                       "full reset: 1f\n"
                                       "config0 after the reset: 1e c0\n",
                      {-0x200000, 0x200000, true}},
        // Mid-scale, a quarter of full scale either way.
        Launcher_case{"Framing",
                      {},
                      test_support::launcher_notice,
                      settings_lines + "adcdata before a conversion: 00 00 00 00\n"
                                       "config0 conversion mode: 00 00\n"
                                       "adcdata: 00 00 00 00\n"
                                       "adcdata static read, twice: 00 00 00 00 00 00 00\n"
                                       "register map: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                                       "the workbench's frame: 00 ~~ ~~ ~~\n"
                                       "readbytes, zeros out: 00 00 00 00\n"
                                       "standby: 00\n"
                                       "full reset: 00\n"
                                       "config0 after the reset: 00 00\n",
                      {0x3FFFFF, 0xBFFFFF, false}}),
    test_support::case_name);

// spi-config's answers, as a user types them under sim_board_run: spi-config by its name
// on PATH. Runs that set something first go on the same board, one shell running them all
// before the last (each run opens the device anew): the settings they set stay but the
// speed, which the last close sets back, and what the Pi's controller refuses is refused
// with the kernel's error.
struct Config_case : test_support::Named_case {
    std::vector<std::vector<std::string>> before; // runs that set something first
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err; // after the launcher's notice
};

class SpiConfig : public testing::TestWithParam<Config_case> {};

TEST_P(SpiConfig, PrintsOrSetsTheSettingsAsOnTheBoard)
{
    const Config_case& c = GetParam();
    const std::vector<std::string> tool = {"spi-config", "-d", "/dev/spidev0.0"};
    std::vector<std::string> words = tool;
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    if (!c.before.empty()) {
        // Plain words, none of which the shell changes.
        std::string script;
        for (std::vector<std::string> run : c.before) {
            run.insert(run.begin(), tool.begin(), tool.end());
            for (const std::string& word : run) {
                script += word + " ";
            }
            script += "&& ";
        }
        for (const std::string& word : words) {
            script += word + " ";
        }
        words = {"/bin/sh", "-c", script};
    }
    const Outcome outcome = test_support::run(test_support::sim_board_launch(words));
    EXPECT_EQ(describe(outcome), exited_with(c.status));
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, test_support::launcher_notice + c.err);
}

const std::string defaults = "/dev/spidev0.0: mode=0, lsb=0, bits=8, speed=125000000, spiready=0\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SpiConfig,
    testing::Values(
        Config_case{"Query", {}, {"-q"}, 0, defaults, ""},
        Config_case{"ModeSetThenQueried",
                    {{"-m", "3"}},
                    {"-q"},
                    0,
                    "/dev/spidev0.0: mode=3, lsb=0, bits=8, speed=125000000, spiready=0\n",
                    ""},
        // The speed goes back to the device's own at the last close, as spidev sets it.
        Config_case{
            "SpeedSetThenQueriedAfterTheLastClose", {{"-s", "1000000"}}, {"-q"}, 0, defaults, ""},
        Config_case{
            "LsbFirstRefused", {}, {"-l", "1"}, 1, "", "SPI_IOC_WR_LSB_FIRST: Invalid argument\n"},
        Config_case{"SixteenBitsRefused",
                    {},
                    {"-b", "16"},
                    1,
                    "",
                    "Unable to set bits to 16\nSPI_IOC_WR_BITS_PER_WORD: Invalid argument\n"}),
    test_support::case_name);

// A client built as Debian builds every program (optimised and fortified): its read() into
// a buffer of a size the compiler knows is the C library's __read_chk, which the board
// answers as it answers read(), not the node's file; a count past the buffer is refused
// as the C library refuses it, the program ended before anything reaches the board.
TEST(FortifiedReadProbe, IsBuiltToReadThroughTheCLibrarysCheck)
{
    const std::string probe =
        test_support::read_file(test_support::build_tree_path(FORTIFIED_READ_PROBE));
    EXPECT_NE(probe.find("__read_chk"), std::string::npos) << "the probe is not fortified";
}

struct Fortified_case : test_support::Named_case {
    std::string count;
    std::string end; // describe()'s words
    std::string out;
    std::string err;
    std::size_t reads; // read() requests that reached the board
};

class FortifiedRead : public testing::TestWithParam<Fortified_case> {};

TEST_P(FortifiedRead, ReachesTheBoard)
{
    const Fortified_case& c = GetParam();
    sim_board::Spi_board board;
    // Bytes no file holds: 0xa0, 0xa1, ... for the zeros sent.
    board.set_default_answer([](const sim_board::Bytes& sent) {
        sim_board::Bytes answer(sent.size());
        for (std::size_t i = 0; i < answer.size(); ++i) {
            answer[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        return answer;
    });
    const Outcome outcome =
        run_on(board, test_support::build_tree_path(FORTIFIED_READ_PROBE), {c.count});
    EXPECT_EQ(describe(outcome), c.end);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    std::size_t reads = 0;
    for (const sim_board::Request& r : board.requests()) {
        if (r.kind == Request_kind::read) {
            ++reads;
            EXPECT_EQ(std::to_string(r.value), c.count);
        }
    }
    EXPECT_EQ(reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, FortifiedRead,
    testing::Values(Fortified_case{"Four", "4", exited_with(0), "a0 a1 a2 a3\n", "", 1},
                    Fortified_case{
                        "TheWholeBuffer", "64", exited_with(0),
                        "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0 b1 b2 b3 b4 b5 b6 b7 "
                        "b8 b9 ba bb bc bd be bf c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 ca cb cc cd ce cf "
                        "d0 d1 d2 d3 d4 d5 d6 d7 d8 d9 da db dc dd de df\n",
                        "", 1},
                    Fortified_case{"PastTheBuffer", "65", test_support::ended_by(SIGABRT), "",
                                   "*** buffer overflow detected ***: terminated\n", 0}),
    test_support::case_name);

} // namespace
