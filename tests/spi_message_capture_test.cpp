// Chip select within a message, in the launcher's capture: released between two transfers
// where the first has cs_change (held inactive its delay and the kernel's 10 us), held
// across transfers without it, each transfer at its own speed.
#include "Child.h"
#include "Files.h"
#include "Settings.h"
#include "Sigrok.h"
#include "Vcd_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MessageCapture, ChipSelectAsTheKernelDrivesItAndEachTransfersOwnClock)
{
    const test_support::Temporary_file capture;
    const test_support::Outcome outcome = test_support::run(test_support::native_launch(
        test_support::native_program_path("sim_board_run"),
        {"--capture", capture.path(), test_support::build_tree_path(SPI_MESSAGE_PROBE)}));
    ASSERT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;

    const vcd_read::Dump dump = vcd_read::parse(test_support::read_file(capture.path()));
    const std::vector<vcd_read::Spi_frame> frames = vcd_read::spi_frames(dump);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].mosi, (std::vector<std::uint8_t>{0x41, 0x00}));
    EXPECT_EQ(frames[1].mosi, (std::vector<std::uint8_t>{0x12, 0x34, 0x55}));
    // 5 us of delay, then 10 us with chip select inactive, both after the last clock.
    EXPECT_GE(frames[1].start_ns - frames[0].end_ns, 15'000u);
    // 1 MHz for the first two bytes of the second frame, 2 MHz for its last.
    const std::vector<std::uint64_t>& rising = frames[1].rising_ns;
    ASSERT_EQ(rising.size(), 24u);
    EXPECT_EQ(rising[1] - rising[0], 1000u);
    EXPECT_EQ(rising[15] - rising[14], 1000u);
    EXPECT_EQ(rising[23] - rising[22], 500u);

    // sigrok reads the same two chip-select frames.
    const std::vector<sigrok::Spi_transfer> decoded = sigrok::spi_transfers(capture.path());
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[1].mosi, (std::vector<std::uint8_t>{0x12, 0x34, 0x55}));
}

} // namespace
