// The board's nodes as the kernel keeps a device's open files, under the launcher: a probe
// of ours holds them in every way a program holds open files (copies by dup, dup2, dup3 and
// F_DUPFD, a fork whose parent and child both transfer, an exec, 64 at once, a GPIO line
// request closed in every way) and asks what a device's open file answers (a character
// device to fstat, ESPIPE to lseek, ENODEV to mmap, EBADF against its access mode, EFAULT
// for a bad pointer); the shell, dd and Python do what users do with the device; and
// adc_reader shares the board with a shell's redirection. Each run ends with status 0,
// nothing on standard output but what the client prints, no complaint of the preload, the
// capture holding exactly the frames the clients sent, and nothing left in TMPDIR.
#include "Child.h"
#include "Files.h"
#include "Launcher_fixture.h"
#include "Settings.h"
#include "Vcd_read.h"

#include "Cases.h"

#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<std::uint8_t>;
using Frames = std::map<Frame, int>; // each frame's MOSI bytes, and how many times it came

Frames frames_in(const std::string& capture)
{
    Frames frames;
    for (const test_support::Spi_frame& frame :
         test_support::spi_frames(test_support::parse(test_support::read_file(capture)))) {
        ++frames[frame.mosi];
    }
    return frames;
}

// Nothing of umockdev's complaints or GLib's assertions.
void expect_no_complaint(const test_support::Outcome& outcome)
{
    EXPECT_EQ(outcome.err.find("umockdev"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("ERROR"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out.find("Bail out!"), std::string::npos) << outcome.out;
}

struct Probe_case : test_support::Named_case {
    const char* scenario;
    bool gpio = false; // under --gpio backend, without a capture
    Frames frames = {};
};

class DescriptorProbe : public test_support::Launcher_test,
                        public testing::WithParamInterface<Probe_case> {};

TEST_P(DescriptorProbe, AnswersAsTheKernelDoes)
{
    const Probe_case& c = GetParam();
    const std::string capture = file("capture.vcd");
    std::vector<std::string> words = {"--capture", capture};
    if (c.gpio) {
        words = {"--gpio", "backend"};
    }
    words.insert(words.end(), {test_support::build_tree_path(DESCRIPTOR_PROBE), c.scenario});
    const test_support::Outcome outcome = test_support::run(launcher(words));
    ASSERT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    expect_no_complaint(outcome);
    if (!c.gpio) {
        EXPECT_EQ(frames_in(capture), c.frames);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorProbe,
    testing::Values(
        // The original closed, the copy transfers.
        Probe_case{"Dup", "dup", false, {{{0xD1}, 1}}},
        Probe_case{"Dup2", "dup2", false, {{{0xD2}, 1}}},
        Probe_case{"Dup3", "dup3", false, {{{0xD3}, 1}}},
        Probe_case{"FcntlDupfd", "dupfd", false, {{{0xD4}, 1}}},
        Probe_case{"FcntlDupfdCloexec", "dupfd_cloexec", false, {{{0xD5}, 1}}},
        // Parent and child, 200 transfers each at once, then the parent once more.
        Probe_case{"ForkBothTransfer", "fork", false, {{{0xF1}, 200}, {{0xF2}, 200}, {{0xF3}, 1}}},
        Probe_case{"SixtyFourOpenAtOnce", "many", false, {{{0xE1}, 1}}},
        // Kept across exec; the close-on-exec one closed.
        Probe_case{"Exec", "exec", false, {{{0xE2}, 1}}},
        Probe_case{"SpidevACharacterDevice", "spidev_device"},
        // The byte written on the read-only descriptor never reaches the bus.
        Probe_case{"AccessModes", "access_modes", false, {{{0xA7}, 1}}},
        // A transfer a buffer.
        Probe_case{"ReadvWritev",
                   "vectored",
                   false,
                   {{{0xC5}, 1}, {{0xC6, 0xC7}, 1}, {{0x00}, 1}, {{0x00, 0x00}, 1}}},
        // Refused before the bus where the kernel refuses before it (tx_buf, the message,
        // the settings); on the bus where the kernel's transfer ran before it failed to
        // give the bytes back (the read-only rx_buf, read() into a read-only buffer).
        Probe_case{"BadPointersFault",
                   "bad_pointers",
                   false,
                   {{{0xB1, 0xB2}, 1}, {{0x00, 0x00}, 1}, {{0xB0}, 1}}},
        Probe_case{"GpiochipACharacterDevice", "gpiochip_device", true},
        Probe_case{"RequestsHandedOverSignExtended", "sign_extended_requests", true},
        Probe_case{"EveryFreeLineRequestedAtOnce", "every_line", true},
        Probe_case{"LineHeldThroughADupAfterTheOriginalCloses", "line_dup", true},
        Probe_case{"LineReleasedByDup2OverIt", "line_dup2", true},
        Probe_case{"LineReleasedByCloseRange", "line_close_range", true},
        Probe_case{"LineHeldByAForkedChildAfterTheParentCloses", "line_fork", true}),
    test_support::case_name);

class DescriptorClients : public test_support::Launcher_test {};

// The shell's redirection writes the device (the shell opens it, then moves it to its
// standard output with dup2), dd reads it: each is a transfer in the capture, and the
// node's plain file in the testbed keeps its one byte.
TEST_F(DescriptorClients, ShellRedirectionAndDdAreTransfers)
{
    const std::string capture = file("capture.vcd");
    const std::string command = "printf '\\021\\005\\377' > /dev/spidev0.0 && "
                                "dd if=/dev/spidev0.0 bs=3 count=1 status=none > /dev/null && "
                                "od -An -tx1 \"$UMOCKDEV_DIR/dev/spidev0.0\"";
    const test_support::Outcome outcome =
        test_support::run(launcher({"--capture", capture, "/bin/sh", "-c", command}));
    ASSERT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, " 00\n") << "the node's plain file";
    expect_no_complaint(outcome);
    EXPECT_EQ(frames_in(capture), (Frames{{{0x11, 0x05, 0xFF}, 1}, {{0x00, 0x00, 0x00}, 1}}));
}

// Debian's python3: the node cannot be opened buffered for reading and writing (not
// seekable), fstat shows the character device, and py-spidev's transfers go through from
// both sides of a fork.
TEST_F(DescriptorClients, PythonSeesTheDeviceAndTransfersFromBothSidesOfAFork)
{
    const std::string client = script("client.py", R"(import io, os, stat, sys
import spidev
try:
    open("/dev/spidev0.0", "r+b")
    print("opened buffered")
except io.UnsupportedOperation:
    print("not seekable")
fd = os.open("/dev/spidev0.0", os.O_RDWR)
status = os.fstat(fd)
print(stat.S_ISCHR(status.st_mode), os.major(status.st_rdev), os.minor(status.st_rdev))
spi = spidev.SpiDev()
spi.open(0, 0)
child = os.fork()
for _ in range(50):
    spi.xfer2([0xC1 if child == 0 else 0xC2])
if child == 0:
    os._exit(0)
print(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
)");
    const std::string capture = file("capture.vcd");
    const test_support::Outcome outcome =
        test_support::run(launcher({"--capture", capture, "/usr/bin/python3", client}));
    ASSERT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, "not seekable\nTrue 153 0\n0\n");
    expect_no_complaint(outcome);
    EXPECT_EQ(frames_in(capture), (Frames{{{0xC1}, 50}, {{0xC2}, 50}}));
}

// adc_reader, started by a shell that has just written the device through a redirection:
// the shell's frame first on the bus, then adc_reader's readings.
TEST_F(DescriptorClients, AdcReaderAfterAShellRedirection)
{
    const std::string capture = file("capture.vcd");
    test_support::Child child(
        launcher({"--capture", capture, "/bin/sh", "-c",
                  "printf '\\021\\005\\377' > /dev/spidev0.0 && exec " +
                      test_support::shell_quoted(test_support::program_path("adc_reader"))},
                 test_support::Stdout_to::pipe));
    ASSERT_TRUE(child.read_line(std::chrono::seconds(20)).has_value()) << "no reading";
    child.send(SIGTERM);
    const test_support::Outcome outcome = child.wait(std::chrono::seconds(20));
    expect_no_complaint(outcome);
    const std::vector<test_support::Spi_frame> frames =
        test_support::spi_frames(test_support::parse(test_support::read_file(capture)));
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].mosi, (Frame{0x11, 0x05, 0xFF}));
}

} // namespace
