// The VCD writer of the simulated board: the dump's text, SPI frames drawn edge by edge,
// and the same frames read back by sigrok's SPI decoder.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Settings.h"
#include "Sigrok.h"
#include "Vcd.h"
#include "Vcd_read.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sim_board::Spi_frame;
using sim_board::Spi_vcd;
using sim_board::Vcd_writer;
using Bytes = std::vector<std::uint8_t>;

TEST(VcdWriter, WritesTheHeaderThenEachChangeOnceInTimeOrder)
{
    std::ostringstream out;
    Vcd_writer vcd(out, "gpio", {{"gpio2", 0}, {"other", 1}}, "line one\nline two");
    vcd.set(5, 0, 1);
    vcd.set(5, 1, 0);
    vcd.set(7, 0, 1); // no change: nothing
    vcd.set(9, 0, 0);
    vcd.set(8, 1, 2); // before the last time: written at it; any level but 0 is 1
    vcd.finish(4);    // never back
    vcd.finish(20);
    EXPECT_EQ(out.str(), "$comment\nline one\nline two\n$end\n"
                         "$timescale 1 ns $end\n"
                         "$scope module gpio $end\n"
                         "$var wire 1 a gpio2 $end\n"
                         "$var wire 1 b other $end\n"
                         "$upscope $end\n"
                         "$enddefinitions $end\n"
                         "#0\n$dumpvars\n0a\n1b\n$end\n"
                         "#5\n1a\n0b\n"
                         "#9\n0a\n1b\n"
                         "#20\n");
}

TEST(VcdWriter, RefusesADumpWithoutLines)
{
    std::ostringstream out;
    EXPECT_THROW(Vcd_writer(out, "none", {}), std::invalid_argument);
}

// One frame alone on the bus, and what the four lines must show of it.
struct Frame_case : test_support::Named_case {
    std::uint32_t speed_hz;
    Bytes mosi;
    Bytes miso;         // as given to the writer
    Bytes miso_on_bus;  // missing bytes clocked in as 0x00
    double half_period; // ns
};

const Frame_case frame_cases[] = {
    {"ReadingAt10MHz",
     10'000'000,
     {0xB5, 0x00, 0x00, 0x00},
     {0x00, 0x12, 0x34, 0x56},
     {0x00, 0x12, 0x34, 0x56},
     50},
    {"ConfigurationWrite", 10'000'000, {0x02, 0x80}, {}, {0x00, 0x00}, 50},
    {"PatternAt500kHz", 500'000, {0x11, 0x05, 0xFF}, {0xAA}, {0xAA, 0x00, 0x00}, 1000},
    // Bit order shows: only the top bit one way, only the bottom bit the other.
    {"MostSignificantBitFirst", 1'000'000, {0x80}, {0x01}, {0x01}, 500},
    // 166.67 ns: edges rounded to the nanosecond, never drifting.
    {"HalfPeriodNotWhole", 3'000'000, {0xA5, 0x5A}, {0x5A, 0xA5}, {0x5A, 0xA5}, 1e9 / 6e6},
};

class SpiFrames : public testing::TestWithParam<Frame_case> {};

TEST_P(SpiFrames, ShowTheBytesInMode0WithChipSelectLowForTheWholeFrame)
{
    const Frame_case& c = GetParam();
    std::ostringstream out;
    Spi_vcd vcd(out);
    const std::uint64_t at = 1000;
    EXPECT_EQ(vcd.frame({.at_ns = at, .speed_hz = c.speed_hz, .mosi = c.mosi, .miso = c.miso}), at);
    vcd.finish(0);

    test_support::Dump dump = test_support::parse(out.str());
    EXPECT_EQ(dump.timescale, "1 ns");
    EXPECT_TRUE(dump.in_order);
    std::vector<test_support::Spi_frame> frames = test_support::spi_frames(dump);
    ASSERT_EQ(frames.size(), 1u);
    const test_support::Spi_frame& frame = frames[0];
    EXPECT_EQ(frame.mosi, c.mosi);
    EXPECT_EQ(frame.miso, c.miso_on_bus);

    // Chip select: high at rest, low at the given time for 16 half periods a byte plus one.
    const auto& cs = dump.lines.at("cs");
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].level, 1);
    EXPECT_EQ(frame.start_ns, at);
    const double bits = 8.0 * static_cast<double>(c.mosi.size());
    EXPECT_NEAR(static_cast<double>(frame.end_ns - at), (2 * bits + 1) * c.half_period, 0.5);

    // The clock: idle low, one rising edge per bit, the kth at (2k+1) half periods.
    EXPECT_EQ(dump.lines.at("sclk").front().level, 0);
    ASSERT_EQ(frame.rising_ns.size(), 8 * c.mosi.size());
    for (std::size_t k = 0; k < frame.rising_ns.size(); ++k) {
        EXPECT_NEAR(static_cast<double>(frame.rising_ns[k] - at),
                    (2.0 * static_cast<double>(k) + 1) * c.half_period, 0.5)
            << "rising edge " << k;
    }
    // Data changes only while the clock is low: never at a rising edge.
    for (const char* line : {"mosi", "miso"}) {
        for (const test_support::Change& change : dump.lines.at(line)) {
            EXPECT_EQ(test_support::level_at(dump.lines.at("sclk"), change.at_ns), 0)
                << line << " changes at " << change.at_ns;
        }
    }
    // Both data lines back low with chip select.
    EXPECT_EQ(test_support::level_at(dump.lines.at("mosi"), frame.end_ns), 0);
    EXPECT_EQ(test_support::level_at(dump.lines.at("miso"), frame.end_ns), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SpiFrames, testing::ValuesIn(frame_cases), test_support::case_name);

TEST(SpiFramesInARow, KeepTheirGapsAndNeverOverlap)
{
    std::ostringstream out;
    Spi_vcd vcd(out);
    const Bytes reading = {0xB5, 0x00, 0x00, 0x00};
    // At 10 MHz a four-byte frame holds chip select low for 3250 ns; the bus is free
    // again half a period later.
    EXPECT_EQ(vcd.frame({.at_ns = 0, .speed_hz = 10'000'000, .mosi = reading, .miso = {}}), 0u);
    EXPECT_EQ(vcd.frame({.at_ns = 100, .speed_hz = 10'000'000, .mosi = reading, .miso = {}}),
              3300u);
    EXPECT_EQ(vcd.frame({.at_ns = 1'000'000, .speed_hz = 10'000'000, .mosi = reading, .miso = {}}),
              1'000'000u);
    vcd.finish(2'000'000);

    test_support::Dump dump = test_support::parse(out.str());
    EXPECT_TRUE(dump.in_order);
    EXPECT_EQ(dump.end_ns, 2'000'000u);
    std::vector<test_support::Spi_frame> frames = test_support::spi_frames(dump);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].end_ns, 3250u);
    EXPECT_EQ(frames[1].start_ns, 3300u);
    EXPECT_EQ(frames[2].start_ns, 1'000'000u);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.mosi, reading);
        EXPECT_EQ(frame.rising_ns.size(), 32u);
    }
}

TEST(SpiFramesInARow, AFrameWithoutAClockIsRefused)
{
    std::ostringstream out;
    Spi_vcd vcd(out);
    EXPECT_THROW(vcd.frame({.at_ns = 0, .speed_hz = 0, .mosi = {0x01}, .miso = {}}),
                 std::invalid_argument);
}

// The frames the workbench's programs put on the bus, written into a file and read by
// sigrok's own SPI decoder.
class SigrokReads : public testing::Test {
  protected:
    void SetUp() override { test_support::need_tool(test_support::missing()); }

    std::string write(const std::vector<Spi_frame>& frames)
    {
        std::ofstream file(file_.path(), std::ios::binary);
        Spi_vcd vcd(file);
        for (const Spi_frame& frame : frames) {
            vcd.frame(frame);
        }
        vcd.finish(0);
        return file_.path();
    }

    test_support::Temporary_file file_;
};

TEST_F(SigrokReads, EveryByteBothWaysAndTheClockPeriod)
{
    const std::vector<Spi_frame> frames = {
        {.at_ns = 1000, .speed_hz = 10'000'000, .mosi = {0x02, 0x80}, .miso = {0x00, 0x00}},
        {.at_ns = 40'000,
         .speed_hz = 10'000'000,
         .mosi = {0xB5, 0x00, 0x00, 0x00},
         .miso = {0x00, 0x12, 0x34, 0x56}},
        {.at_ns = 45'000,
         .speed_hz = 10'000'000,
         .mosi = {0xB5, 0x00, 0x00, 0x00},
         .miso = {0xFF, 0xFF, 0xFF, 0xFF}},
        {.at_ns = 48'000,
         .speed_hz = 10'000'000,
         .mosi = {0xB5, 0x00, 0x00, 0x00},
         .miso = {0x00, 0x80, 0x00, 0x01}},
    };
    const std::string path = write(frames);
    std::vector<test_support::Spi_transfer> decoded = test_support::spi_transfers(path);
    ASSERT_EQ(decoded.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(decoded[i].mosi, frames[i].mosi) << "frame " << i;
        EXPECT_EQ(decoded[i].miso, frames[i].miso) << "frame " << i;
    }
    std::vector<std::uint64_t> periods = test_support::spi_bit_periods(path);
    EXPECT_EQ(periods.size(), 8u * (2 + 4 + 4 + 4));
    EXPECT_EQ(periods, std::vector<std::uint64_t>(periods.size(), 100));
}

TEST_F(SigrokReads, ThePatternAt500kHzFramesAHundredMillisecondsApart)
{
    std::vector<Spi_frame> frames;
    for (std::uint64_t i = 0; i < 3; ++i) {
        frames.push_back({.at_ns = 5000 + i * 100'000'000,
                          .speed_hz = 500'000,
                          .mosi = {0x11, 0x05, 0xFF},
                          .miso = {0xDE, 0xAD, 0xBE}});
    }
    const std::string path = write(frames);
    std::vector<test_support::Spi_transfer> decoded = test_support::spi_transfers(path);
    ASSERT_EQ(decoded.size(), 3u);
    for (const auto& transfer : decoded) {
        EXPECT_EQ(transfer.mosi, (Bytes{0x11, 0x05, 0xFF}));
        EXPECT_EQ(transfer.miso, (Bytes{0xDE, 0xAD, 0xBE}));
    }
    std::vector<std::uint64_t> periods = test_support::spi_bit_periods(path);
    EXPECT_EQ(periods, std::vector<std::uint64_t>(std::size_t{3} * 24, 2000));
}

} // namespace
