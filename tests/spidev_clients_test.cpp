// Clients that nobody here wrote, on the simulated /dev/spidev0.0: Debian's python3-spidev
// (py-spidev, the usual way to talk to an MCP3564 from Python) on the stock converter, and
// spi-tools' spi-config. Each runs as its users run it, this machine's own tool on the
// board's testbed, judged on its whole output and end, and on what reached the bus.
#include "Cases.h"
#include "Child.h"
#include "Settings.h"
#include "Spi_board.h"
#include "Stock_mcp3564.h"

#include <gtest/gtest.h>

#include <memory>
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
    test_support::Launch launch = test_support::native_launch(tool, std::move(arguments));
    launch.environment = board.environment();
    return test_support::run(launch);
}

TEST(PySpidev, ReadsTheSettingsBackAndSpeaksTheStockConvertersCommands)
{
    sim_board::Spi_board board;
    // Half of the reference on the input: 0x400000.
    board.attach(std::make_shared<sim_board::Stock_mcp3564>([] { return 0.5; }));
    const Outcome outcome = run_on(board, "/usr/bin/python3",
                                   {test_support::checkout_path("tests/clients/stock_mcp3564.py")});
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
                           "standby: 1b\n"
                           "full reset: 1f\n"
                           "config0 after the reset: 1e c0\n");
    // CONFIG3 went through write(), the readings through SPI_IOC_MESSAGE at the speed set.
    std::vector<sim_board::Request> writes;
    for (const sim_board::Request& r : board.requests()) {
        if (r.kind == Request_kind::write) {
            writes.push_back(r);
        }
        if (r.kind == Request_kind::transfer) {
            ASSERT_EQ(r.message.size(), 1u);
            EXPECT_EQ(r.message[0].speed_hz, 10'000'000u);
        }
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].sent, (sim_board::Bytes{0x52, 0xC0}));
}

// spi-config's answers, each run opening the device anew: the settings it set stay, and
// what the Pi's controller refuses is refused with the kernel's error.
struct Config_case : test_support::Named_case {
    std::vector<std::vector<std::string>> before; // runs that set something first
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

class SpiConfig : public testing::TestWithParam<Config_case> {};

TEST_P(SpiConfig, PrintsOrSetsTheSettingsAsOnTheBoard)
{
    const Config_case& c = GetParam();
    sim_board::Spi_board board;
    const std::string tool = "/usr/bin/spi-config";
    for (const std::vector<std::string>& words : c.before) {
        std::vector<std::string> arguments = {"-d", "/dev/spidev0.0"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        ASSERT_EQ(describe(run_on(board, tool, arguments)), exited_with(0));
    }
    std::vector<std::string> arguments = {"-d", "/dev/spidev0.0"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = run_on(board, tool, arguments);
    EXPECT_EQ(describe(outcome), exited_with(c.status));
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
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
        Config_case{
            "LsbFirstRefused", {}, {"-l", "1"}, 1, "", "SPI_IOC_WR_LSB_FIRST: Invalid argument\n"},
        Config_case{"SixteenBitsRefused",
                    {},
                    {"-b", "16"},
                    1,
                    "",
                    "Unable to set bits to 16\nSPI_IOC_WR_BITS_PER_WORD: Invalid argument\n"}),
    test_support::case_name);

} // namespace
