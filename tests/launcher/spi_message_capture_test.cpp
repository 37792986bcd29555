// Chip select within a message, in the launcher's capture: released between two transfers
// where the first has cs_change (held inactive its delay and the kernel's 10 us), held
// across transfers without it, each transfer at its own speed; and the frames drawn in the
// device's mode, which sigrok reads back with that mode's settings.
#include "Child.h"
#include "Files.h"
#include "Settings.h"
#include "Sigrok.h"
#include "Vcd_read.h"

#include "Cases.h"

#include <gtest/gtest.h>

#include <linux/spi/spidev.h>

#include <string>
#include <vector>

namespace {

TEST(MessageCapture, ChipSelectAsTheKernelDrivesItAndEachTransfersOwnClock)
{
    const test_support::Temporary_file capture;
    const test_support::Outcome outcome = test_support::run(test_support::sim_board_launch(
        {"--capture", capture.path(), test_support::build_tree_path(SPI_MESSAGE_PROBE)}));
    ASSERT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;

    const test_support::Dump dump = test_support::parse(test_support::read_file(capture.path()));
    const std::vector<test_support::Spi_frame> frames = test_support::spi_frames(dump);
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
    const std::vector<test_support::Spi_transfer> decoded =
        test_support::spi_transfers(capture.path());
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[1].mosi, (std::vector<std::uint8_t>{0x12, 0x34, 0x55}));
}

// Two messages, the first's last transfer with cs_change: chip select stays active until
// the second, so the stock converter reads the register of the first message's command
// in the second (one selection), and the capture shows one frame across both.
TEST(MessageCapture, CsChangeOnTheLastTransferHoldsChipSelectUntilTheNextMessage)
{
    const std::string client = R"(import ctypes, fcntl, os, struct
fd = os.open("/dev/spidev0.0", os.O_RDWR)
def message(tx, cs_change):
    sent = ctypes.create_string_buffer(bytes(tx), len(tx))
    received = ctypes.create_string_buffer(len(tx))
    record = struct.pack("<QQIIHBBBBBB", ctypes.addressof(sent), ctypes.addressof(received),
                         len(tx), 1000000, 0, 8, cs_change, 0, 0, 0, 0)
    fcntl.ioctl(fd, 0x40206B00, record)
    return received.raw.hex()
print(message([0x45], 1), message([0x00], 0))
)";
    const test_support::Temporary_file capture;
    const test_support::Outcome outcome = test_support::run(test_support::sim_board_launch(
        {"--converter", "stock", "--capture", capture.path(), "/usr/bin/python3", "-c", client}));
    ASSERT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;
    // The status byte with the power-on flag, then CONFIG0's reset value.
    EXPECT_EQ(outcome.out, "1e c0\n");
    const std::vector<test_support::Spi_frame> frames =
        test_support::spi_frames(test_support::parse(test_support::read_file(capture.path())));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].mosi, (std::vector<std::uint8_t>{0x45, 0x00}));
    EXPECT_EQ(frames[0].miso, (std::vector<std::uint8_t>{0x1E, 0xC0}));
}

// The probe's message in another mode: sigrok decodes the same bytes with that mode's
// clock polarity, phase and chip-select polarity, and the clock idles as the mode says.
struct Mode_case : test_support::Named_case {
    std::uint32_t mode;
    const char* decoder_options;
    int idle_clock;
    int idle_chip_select = 1;
};

class MessageCaptureMode : public testing::TestWithParam<Mode_case> {};

TEST_P(MessageCaptureMode, DrawnInTheDevicesMode)
{
    const Mode_case& c = GetParam();
    const test_support::Temporary_file capture;
    test_support::Launch launch = test_support::sim_board_launch(
        {"--capture", capture.path(), test_support::build_tree_path(SPI_MESSAGE_PROBE)});
    launch.environment.push_back("SPI_MESSAGE_PROBE_MODE=" + std::to_string(c.mode));
    const test_support::Outcome outcome = test_support::run(launch);
    ASSERT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;

    const test_support::Dump dump = test_support::parse(test_support::read_file(capture.path()));
    const std::vector<test_support::Change>& sclk = dump.lines.at("sclk");
    const std::vector<test_support::Change>& cs = dump.lines.at("cs");
    ASSERT_GE(cs.size(), 2u);
    EXPECT_EQ(test_support::level_at(sclk, cs[1].at_ns), c.idle_clock)
        << "the clock's level as chip select first changes";
    EXPECT_EQ(test_support::level_at(cs, dump.end_ns), c.idle_chip_select)
        << "chip select's level after the last frame";
    EXPECT_EQ(sclk.back().level, c.idle_clock) << "the clock's level after the last frame";

    std::vector<std::string> frames;
    for (const test_support::Annotation& a : test_support::decode(
             capture.path(), "", std::string(test_support::spi_decoder) + c.decoder_options,
             "mosi-transfer")) {
        if (!a.text.empty()) {
            frames.push_back(a.text);
        }
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"41 00", "12 34 55"}));
}

INSTANTIATE_TEST_SUITE_P(Table, MessageCaptureMode,
                         testing::Values(Mode_case{"Mode0", SPI_MODE_0, ":cpol=0:cpha=0", 0},
                                         Mode_case{"Mode1", SPI_MODE_1, ":cpol=0:cpha=1", 0},
                                         Mode_case{"Mode2", SPI_MODE_2, ":cpol=1:cpha=0", 1},
                                         Mode_case{"Mode3", SPI_MODE_3, ":cpol=1:cpha=1", 1},
                                         // The Pi's chip select is a GPIO, active low
                                         // whatever CS_HIGH asks (spidev sets it itself).
                                         Mode_case{"ChipSelectActiveHigh", SPI_CS_HIGH,
                                                   ":cpol=0:cpha=0", 0, 1}),
                         test_support::case_name);

} // namespace
