// A device taken from spidev on the board, as a user does it: spi0.0 written into the
// driver's unbind while adc_reader runs (its transfer fails with the kernel's ESHUTDOWN,
// its message and status 1), and py-spidev (Debian's python3-spidev) meeting the unbind
// and the bind, each through a shell under sim_board_run.
#include "Child.h"
#include "Files.h"
#include "Program_lines.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using test_support::describe;
using test_support::exited_with;
using test_support::Outcome;
using test_support::shell_quoted;

// umockdev passes a node the testbed does not hold through to the machine's own /dev.
bool machine_has_a_spidev()
{
    return access("/dev/spidev0.0", F_OK) == 0;
}

TEST(SpidevUnbind, AdcReadersNextTransferFailsWithShutdownAndTheNodeIsGone)
{
    if (machine_has_a_spidev()) {
        GTEST_SKIP() << "this machine has a /dev/spidev0.0 of its own";
    }
    const test_support::Temporary_file readings;
    // adc_reader's first block of readings shows it running; then the unbind.
    const std::string script =
        shell_quoted(test_support::native_program_path("adc_reader")) + " > " +
        shell_quoted(readings.path()) + " & until [ -s " + shell_quoted(readings.path()) +
        " ]; do sleep 0.01; done; echo spi0.0 > /sys/bus/spi/drivers/spidev/unbind; wait $!; "
        "echo \"adc_reader status $?\"; [ -e /dev/spidev0.0 ] || echo 'no /dev/spidev0.0'";
    const Outcome outcome =
        test_support::run(test_support::sim_board_launch({"/bin/sh", "-c", script}));
    EXPECT_EQ(describe(outcome), exited_with(0));
    EXPECT_EQ(outcome.out, "adc_reader status 1\nno /dev/spidev0.0\n");
    EXPECT_EQ(outcome.err, test_support::launcher_notice +
                               test_support::transfer_error(std::strerror(ESHUTDOWN)));
    EXPECT_FALSE(test_support::read_file(readings.path()).empty());
}

TEST(SpidevUnbind, PySpidevMeetsTheUnbindAndTheBindAsOnAKernel)
{
    if (machine_has_a_spidev()) {
        GTEST_SKIP() << "this machine has a /dev/spidev0.0 of its own";
    }
    const std::string client = test_support::checkout_path("tests/launcher/clients/unbind.py");
    const Outcome outcome = test_support::run(test_support::sim_board_launch(
        {"/bin/sh", "-c", "/usr/bin/python3 " + shell_quoted(client)}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, "transfer done\n"
                           "transfer after unbind ESHUTDOWN\n"
                           "mode after unbind ESHUTDOWN\n"
                           "readbytes after unbind ESHUTDOWN\n"
                           "writebytes after unbind ESHUTDOWN\n"
                           "node after unbind: False\n"
                           "open after unbind ENOENT\n"
                           "transfer after bind, opened before ESHUTDOWN\n"
                           "open after bind done\n"
                           "speed after bind: 125000000\n"
                           "transfer after bind done\n");
    EXPECT_EQ(outcome.err, test_support::launcher_notice);
}

} // namespace
