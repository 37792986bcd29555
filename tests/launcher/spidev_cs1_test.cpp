// /dev/spidev0.1, on chip select 1 of the same bus as spidev0.0: its own settings, its own
// chip-select line in the launcher's capture, its own binding to spidev; nothing answers
// on it. py-spidev (Debian's python3-spidev) under sim_board_run.
#include "Child.h"
#include "Files.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Vcd_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(SpidevChipSelect1, HasItsOwnSettingsChipSelectAndBinding)
{
    const test_support::Temporary_file capture;
    const std::string client = test_support::checkout_path("tests/launcher/clients/two_devices.py");
    const test_support::Outcome outcome = test_support::run(
        test_support::sim_board_launch({"--capture", capture.path(), "/usr/bin/python3", client}));
    ASSERT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;
    const std::vector<std::string> lines = test_support::lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 6u) << outcome.out;
    EXPECT_EQ(lines[0], "spidev0.0: mode 0, 125000000 Hz");
    EXPECT_EQ(lines[1], "spidev0.1: mode 3, 1000000 Hz");
    EXPECT_EQ(lines[3], "on chip select 1: 00 00 00 00");
    EXPECT_EQ(lines[4], "spidev0.1 after its unbind: ESHUTDOWN");
    EXPECT_TRUE(lines[5].starts_with("spidev0.0 after it: ")) << lines[5];

    // The two reads of spidev0.0 on cs, the one of spidev0.1 on cs1 in its mode 3.
    const test_support::Dump dump = test_support::parse(test_support::read_file(capture.path()));
    const std::vector<test_support::Spi_frame> frames = test_support::spi_frames(dump);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].mosi, (std::vector<std::uint8_t>{0xB5, 0, 0, 0}));
    const std::vector<test_support::Change>& cs1 = dump.lines.at("cs1");
    std::vector<int> levels;
    levels.reserve(cs1.size());
    for (const test_support::Change& change : cs1) {
        levels.push_back(change.level);
    }
    EXPECT_EQ(levels, (std::vector<int>{1, 0, 1})) << "idle, then one frame";
    ASSERT_GE(cs1.size(), 3u);
    EXPECT_GT(cs1[1].at_ns, frames[0].end_ns);
    EXPECT_LT(cs1[2].at_ns, frames[1].start_ns);
    EXPECT_EQ(test_support::level_at(dump.lines.at("sclk"), cs1[1].at_ns), 1) << "mode 3";
}

} // namespace
