// sim_board_run --readings FILE: the converter answers the file's readings, in order, one
// per conversion, then from the first again; adc_reader (ours) and a py-spidev client
// (Debian's python3-spidev, nobody's here) read them. A file the launcher cannot take is
// refused before anything runs: the file, the line and why, status 2.
#include "Cases.h"
#include "Child.h"
#include "Eventually.h"
#include "Files.h"
#include "Launcher_fixture.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Sigrok.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using test_support::describe;
using test_support::exited_with;
using test_support::Outcome;
namespace texts = test_support::texts;

class Readings : public test_support::Launcher_test {
  protected:
    // A readings file of the test's own with text in it.
    std::string readings(const std::string& text) const
    {
        std::string path = file("readings.txt");
        std::ofstream(path) << text;
        return path;
    }
};

// Decimal and hexadecimal, blanks around them, comments and blank lines between, the
// range's ends among them.
const std::string recorded = "# a recorded signal\n"
                             "0\n"
                             "  16777215\n"
                             "\n"
                             "0x123456\n"
                             "# the middle\n"
                             "0X800000  \n"
                             "7";
const std::vector<std::uint32_t> recorded_values = {0, 16777215, 0x123456, 0x800000, 7};

// adc_reader prints exactly the file's values, in order, then from the first again.
TEST_F(Readings, AdcReaderPrintsTheFilesValuesInOrderLooping)
{
    const std::string path = readings(recorded);
    std::unique_ptr<test_support::Child> child = test_support::start(
        launcher({"--readings", path, "adc_reader"}, test_support::Stdout_to::pipe));
    for (int round = 0; round < 3; ++round) {
        for (std::uint32_t value : recorded_values) {
            EXPECT_EQ(child->read_line(test_support::end_timeout), test_support::reading(value))
                << "round " << round;
        }
    }
    const Outcome outcome = test_support::stop(*child, SIGTERM);
    EXPECT_EQ(describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err,
              test_support::launcher_notice +
                  texts::launcher_readings(std::to_string(recorded_values.size()), path) + "\n");
}

// A capture shows the readings on MISO, in the frames adc_reader printed them from, and a
// scheduled failure ends the run as ever: the capture whole, the program's own message.
TEST_F(Readings, TheCaptureShowsTheFilesReadingsOnMiso)
{
    test_support::need_tool(test_support::missing());
    const std::string path = readings("0x0A0B0C\n0x102030\n");
    const std::string capture = file("readings.vcd");
    const Outcome outcome = test_support::run(launcher(
        {"--readings", path, "--capture", capture, "--fail", "transfer:4:EIO", "adc_reader"}));
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.out,
              test_support::reading_line(0x0A0B0C) + test_support::reading_line(0x102030));
    const std::vector<test_support::Spi_transfer> frames = test_support::spi_transfers(capture);
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[1].mosi, (std::vector<std::uint8_t>{0xB5, 0, 0, 0}));
    EXPECT_EQ(frames[1].miso, (std::vector<std::uint8_t>{0, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(frames[2].miso, (std::vector<std::uint8_t>{0, 0x10, 0x20, 0x30}));
}

// A client written for the workbench's framing in Python: each 0xB5 00 00 00 reads the next
// value, after a status byte of zero; other frames take none.
TEST_F(Readings, PySpidevReadsTheSameValuesWithTheWorkbenchsFrame)
{
    test_support::need_tool(access("/usr/bin/python3", X_OK) == 0 ? ""
                                                                  : "python3 is not installed");
    const std::string path = readings("5\n0xABCDEF\n");
    const Outcome outcome = test_support::run(
        launcher({"--readings", path, "/usr/bin/python3", "-c",
                  "import spidev\n"
                  "s = spidev.SpiDev()\n"
                  "s.open(0, 0)\n"
                  "s.max_speed_hz = 10000000\n"
                  "s.xfer2([0x02, 0x80])\n"
                  "for i in range(5):\n"
                  "    print(' '.join('%02x' % b for b in s.xfer2([0xB5, 0, 0, 0])))\n"}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, "00 00 00 05\n00 ab cd ef\n00 00 00 05\n00 ab cd ef\n00 00 00 05\n");
}

// The stock converter returns the file's codes to the data sheet's reads of ADCDATA, one
// a conversion, in the data format of the moment: 24 bits, two's complement, then a 32-bit
// format (CONFIG3's DATA_FORMAT 11) with the code's 32 bits as they are.
TEST_F(Readings, TheStockConverterReturnsTheCodesToTheDataSheetsReads)
{
    test_support::need_tool(access("/usr/bin/python3", X_OK) == 0 ? ""
                                                                  : "python3 is not installed");
    const std::string path = readings("-1\n0x7FFFFF\n-8388608\n0x123456\n");
    const Outcome outcome = test_support::run(
        launcher({"--converter", "stock", "--readings", path, "/usr/bin/python3", "-c",
                  "import spidev\n"
                  "s = spidev.SpiDev()\n"
                  "s.open(0, 0)\n"
                  "s.max_speed_hz = 10000000\n"
                  "s.xfer2([0x52, 0xC0])\n" // CONFIG3: continuous conversions
                  "s.xfer2([0x46, 0xC3])\n" // CONFIG0: conversion mode
                  "for i in range(5):\n"
                  "    print(' '.join('%02x' % b for b in s.xfer2([0x41, 0, 0, 0])))\n"
                  "s.xfer2([0x52, 0xF0])\n" // CONFIG3: DATA_FORMAT 11, 32 bits
                  "for i in range(2):\n"
                  "    print(' '.join('%02x' % b for b in s.xfer2([0x41, 0, 0, 0, 0])))\n"}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, "1b ff ff ff\n1b 7f ff ff\n1b 80 00 00\n1b 12 34 56\n1b ff ff ff\n"
                           "1b 00 7f ff ff\n1b ff 80 00 00\n");
    EXPECT_EQ(outcome.err,
              test_support::launcher_stock_notice + texts::launcher_readings("4", path) + "\n");
}

// The stock converter's codes go from the 32-bit formats' lowest signed code to their
// highest unsigned one.
TEST_F(Readings, AStockCodeBeyondThirtyTwoBitsIsRefused)
{
    for (const char* code : {"4294967296", "-2147483649"}) {
        const std::string path = readings(std::string("0\n") + code + "\n");
        const Outcome outcome =
            test_support::run(launcher({"--converter", "stock", "--readings", path, "/bin/true"}));
        EXPECT_EQ(describe(outcome), exited_with(2));
        EXPECT_EQ(outcome.err,
                  texts::launcher_readings_refused(
                      path, ":2",
                      texts::launcher_reading_out_of_range(code, "-2147483648", "4294967295")) +
                      "\n");
    }
}

// A FIFO is read to its end, as a shell's process substitution hands it over; one that
// waits for its writer is no hang: a stop signal ends the launcher, nothing made.
TEST_F(Readings, AFifoIsReadToItsEndAndAStopEndsTheWait)
{
    const std::string fifo = file("readings.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<test_support::Child> child = test_support::start(
        launcher({"--readings", fifo, "adc_reader"}, test_support::Stdout_to::pipe));
    {
        std::ofstream(fifo) << "11\n12\n";
    }
    for (std::uint32_t value : {11U, 12U, 11U}) {
        EXPECT_EQ(child->read_line(test_support::end_timeout), test_support::reading(value));
    }
    EXPECT_EQ(describe(test_support::stop(*child, SIGTERM)), test_support::ended_by(SIGTERM));

    std::unique_ptr<test_support::Child> waiting =
        test_support::start(launcher({"--readings", fifo, "adc_reader"}));
    const std::string syscall = "/proc/" + std::to_string(waiting->pid()) + "/syscall";
    EXPECT_TRUE(test_support::eventually(
        [&] {
            return test_support::read_file(syscall).starts_with(std::to_string(SYS_openat) + " ");
        },
        "the launcher waiting in the FIFO's open"));
    const Outcome outcome = test_support::stop(*waiting, SIGINT);
    EXPECT_EQ(describe(outcome), test_support::ended_by(SIGINT));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
}

// What the launcher says of a file it cannot take; nothing runs, nothing is written.
struct Bad_case : test_support::Named_case {
    const char* text; // nullptr: the file is not there; "DIR": a folder
    const char* line; // ":N", or "" for the file itself
    std::string why;
};

class ReadingsRefused : public Readings, public testing::WithParamInterface<Bad_case> {};

TEST_P(ReadingsRefused, BeforeTheProgramStartsWithTheLineAndWhy)
{
    const Bad_case& c = GetParam();
    std::string path = file("readings.txt");
    if (c.text == nullptr) {
        path = file("absent.txt");
    } else if (c.text == std::string("DIR")) {
        path = file("a folder");
        std::filesystem::create_directory(path);
    } else {
        path = readings(c.text);
    }
    const std::string ran = file("ran");
    const Outcome outcome =
        test_support::run(launcher({"--readings", path, "/bin/sh", "-c", "touch \"$0\"", ran}));
    EXPECT_EQ(describe(outcome), exited_with(2));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, texts::launcher_readings_refused(path, c.line, c.why) + "\n");
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the program ran";
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadingsRefused,
    testing::Values(
        Bad_case{"Absent", nullptr, "", std::strerror(ENOENT)},
        Bad_case{"AFolder", "DIR", "", std::strerror(EISDIR)},
        Bad_case{"Empty", "", "", texts::launcher_no_readings},
        Bad_case{"CommentsOnly", "# nothing\n\n", "", texts::launcher_no_readings},
        Bad_case{"AWord", "1\n2\nthree\n", ":3", texts::launcher_not_a_reading("three")},
        Bad_case{"ANumberAndMore", "12 13\n", ":1", texts::launcher_not_a_reading("12 13")},
        Bad_case{"HexadecimalWithoutDigits", "0x\n", ":1", texts::launcher_not_a_reading("0x")},
        Bad_case{"HexadecimalDigitsWithoutPrefix", "ff\n", ":1",
                 texts::launcher_not_a_reading("ff")},
        Bad_case{"AboveTheRange", "# max\n16777216\n", ":2",
                 texts::launcher_reading_out_of_range("16777216", "0", "16777215")},
        Bad_case{"HexadecimalAboveTheRange", "0x1000000\n", ":1",
                 texts::launcher_reading_out_of_range("0x1000000", "0", "16777215")},
        Bad_case{"Negative", "-1\n", ":1",
                 texts::launcher_reading_out_of_range("-1", "0", "16777215")},
        Bad_case{"BeyondAnyNumber", "99999999999999999999999\n", ":1",
                 texts::launcher_reading_out_of_range("99999999999999999999999", "0", "16777215")}),
    test_support::case_name);

} // namespace
