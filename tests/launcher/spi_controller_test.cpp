// The SPI controller under the simulated spidev, as py-spidev (Debian's python3-spidev)
// meets it on each board: the speed of a transfer capped at the controller's maximum
// (also in the launcher's capture) and on the Pi 5's divided down from its clock, the modes
// and word sizes it takes, and the Raspberry Pis' GPIO chip select, for which spidev sets
// CS_HIGH itself and hides it on read-back.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Program_board.h"
#include "Settings.h"
#include "Spi_board.h"
#include "Vcd_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::describe;
using test_support::exited_with;
using test_support::Outcome;

// Asks for a speed, makes one transfer, then tries 16-bit words, loopback and CS_HIGH,
// printing what each gave.
std::string client_asking(std::uint32_t speed_hz)
{
    return R"(import errno, spidev
spi = spidev.SpiDev()
spi.open(0, 0)
spi.max_speed_hz = )" +
           std::to_string(speed_hz) + R"(
spi.xfer2([0x55, 0xAA])
for name, value in (("bits_per_word", 16), ("loop", True), ("cshigh", True)):
    try:
        setattr(spi, name, value)
        print(name, "taken")
    except OSError as error:
        print(name, errno.errorcode[error.errno] if error.errno else error)
)";
}

// It asks for 1 GHz, beyond every controller.
const std::string client = client_asking(1'000'000'000);

struct Controller_case : test_support::Named_case {
    sim_board::Spi_controller controller;
    std::uint32_t transfer_hz; // the speed the transfer ran at
    const char* answers;
    std::uint32_t asked_hz = 1'000'000'000;
};

class SpiController : public testing::TestWithParam<Controller_case> {};

TEST_P(SpiController, PySpidevMeetsItsLimitsAndItsGpioChipSelect)
{
    const Controller_case& c = GetParam();
    sim_board::Spi_board board(sim_board::Spi_board::Node::present,
                               sim_board::Spi_board::Record::every_request, c.controller);
    const Outcome outcome = test_support::run(test_support::on_board(
        board, test_support::native_launch("/usr/bin/python3", {"-c", client_asking(c.asked_hz)})));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, c.answers);
    const std::vector<sim_board::Request> transfers = board.transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].message.at(0).record.speed_hz, c.asked_hz) << "as asked";
    EXPECT_EQ(transfers[0].message.at(0).speed_hz, c.transfer_hz) << "as run";
}

const char* const pi5_answers = "bits_per_word taken\nloop taken\n"
                                "cshigh Attempted to set mode 0x24 but mode 0x20 returned\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SpiController,
    testing::Values(Controller_case{"RaspberryPi4", sim_board::raspberry_pi_4_spi(), 250'000'000,
                                    "bits_per_word EINVAL\nloop EINVAL\n"
                                    "cshigh Attempted to set mode 0x4 but mode 0x0 returned\n"},
                    // spi-dw-mmio.c and spi-dw-core.c: the RP1's 200 MHz system clock
                    // (rp1.dtsi) the controller's maximum, divided by an even divider of at
                    // least 2 (dw_spi_update_config()); CPOL, CPHA, LOOP and 4 to 32 bits.
                    Controller_case{"RaspberryPi5", sim_board::raspberry_pi_5_spi(), 100'000'000,
                                    pi5_answers},
                    // spidev0.0's 125 MHz (bcm2712-rpi.dtsi): divider 2.
                    Controller_case{"RaspberryPi5AtSpidevsMaximum", sim_board::raspberry_pi_5_spi(),
                                    100'000'000, pi5_answers, 125'000'000},
                    // 60 MHz: DIV_ROUND_UP gives 4, even already, so 50 MHz.
                    Controller_case{"RaspberryPi5DividedDown", sim_board::raspberry_pi_5_spi(),
                                    50'000'000, pi5_answers, 60'000'000},
                    // 3 MHz: 67, made even upwards, 68, so 2941176 Hz, below what was asked.
                    Controller_case{"RaspberryPi5OddDivider", sim_board::raspberry_pi_5_spi(),
                                    2'941'176, pi5_answers, 3'000'000}),
    test_support::case_name);

// Under the launcher, the transfer that asked for 1 GHz is drawn at the Pi 4 controller's
// 250 MHz: a clock period of 4 ns.
TEST(SpiControllerCapture, ATransferFasterThanTheControllerIsCapturedAtItsMaximum)
{
    const test_support::Temporary_file capture;
    const Outcome outcome = test_support::run(test_support::sim_board_launch(
        {"--capture", capture.path(), "/usr/bin/python3", "-c", client}));
    ASSERT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    const test_support::Dump dump = test_support::parse(test_support::read_file(capture.path()));
    const std::vector<test_support::Spi_frame> frames = test_support::spi_frames(dump);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].mosi, (std::vector<std::uint8_t>{0x55, 0xAA}));
    const std::vector<std::uint64_t>& rising = frames[0].rising_ns;
    ASSERT_EQ(rising.size(), 16u);
    EXPECT_EQ(rising[15] - rising[0], 15 * 4u);
}

// spidev's buffer, which bounds a message and a read() or write(), as its module shows it.
TEST(SpiControllerBuffer, TheModulesBufsizIsInTheBoardsSysfs)
{
    const Outcome outcome = test_support::run(
        test_support::sim_board_launch({"/bin/cat", "/sys/module/spidev/parameters/bufsiz"}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, "4096\n");
}

// One SPI_IOC_MESSAGE(1) without buffers, of each length, through Python's ioctl.
const std::string unbuffered = R"(import errno, fcntl, os, struct, sys
fd = os.open("/dev/spidev0.0", os.O_RDWR)
for length in (int(word) for word in sys.argv[1:]):
    record = struct.pack("<QQIIHBBBBBB", 0, 0, length, 1000000, 0, 0, 0, 0, 0, 0, 0)
    try:
        print(length, fcntl.ioctl(fd, 0x40206B00, record) and "taken")
    except OSError as error:
        print(length, errno.errorcode[error.errno])
)";

// A message's bytes are bounded whatever it asks: the board refuses past its bound
// (EMSGSIZE) rather than build them, so the launcher lives within a small address space.
TEST(SpiControllerBounds, AMessageWithoutBuffersIsBoundedInMemory)
{
    const std::string launcher = test_support::native_program_path("sim_board_run");
    // A sanitizer's runtime reserves terabytes of address space: there the answers alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 3000000; ";
#endif
    const Outcome outcome = test_support::run(test_support::native_launch(
        "/bin/sh",
        {"-c", limit + "exec \"$0\" /usr/bin/python3 -c \"$1\" 1048576 1048577 2147483647",
         launcher, unbuffered}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, "1048576 taken\n1048577 EMSGSIZE\n2147483647 EMSGSIZE\n");
}

// The bus's time before a transfer is answered, as py-spidev's caller waits it: ten
// transfers with a delay of 30 ms after each, and 1000 bytes at 10 kHz (0.8 s of clock).
TEST(SpiControllerTime, ATransferIsAnsweredOnceTheBusHasHadItsTime)
{
    const std::string timed = R"(import spidev, time
spi = spidev.SpiDev()
spi.open(0, 0)
start = time.monotonic()
for _ in range(10):
    spi.xfer2([0], 1000000, 30000)
print("delays", time.monotonic() - start)
start = time.monotonic()
spi.xfer2([0] * 1000, 10000)
print("slow clock", time.monotonic() - start)
)";
    const Outcome outcome =
        test_support::run(test_support::sim_board_launch({"/usr/bin/python3", "-c", timed}));
    ASSERT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    // "delays SECONDS" then "slow clock SECONDS".
    std::istringstream lines(outcome.out);
    std::string word;
    std::string other;
    double delays = 0;
    double slow_clock = 0;
    ASSERT_TRUE(lines >> word >> delays >> other >> word >> slow_clock) << outcome.out;
    EXPECT_GE(delays, 0.30);
    EXPECT_GE(slow_clock, 0.8);
}

} // namespace
