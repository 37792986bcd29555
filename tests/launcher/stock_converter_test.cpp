// The stock MCP3564 of the simulated board (sim_board_run --converter stock): its answers
// to the data sheet's frames, one chip-select frame at a time, and the launcher's option,
// under which adc_reader's own framing reads nothing from the part.
#include "Cases.h"
#include "Child.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Stock_mcp3564.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim_board::Bytes;
using sim_board::Stock_mcp3564;

// Frames sent one after the other, each between chip select going active and inactive,
// and the bytes the part clocks out on the last one.
struct Frames_case : test_support::Named_case {
    std::vector<Bytes> before;
    Bytes last;
    Bytes answer;
};

class StockMcp3564 : public testing::TestWithParam<Frames_case> {};

TEST_P(StockMcp3564, AnswersAsItsDataSheetSays)
{
    Stock_mcp3564 part([] { return -0.25; }); // 0xE00000 in two's complement
    auto frame = [&part](const Bytes& sent) {
        part.select();
        Bytes received = part.exchange(sent);
        part.release();
        return received;
    };
    for (const Bytes& sent : GetParam().before) {
        frame(sent);
    }
    EXPECT_EQ(frame(GetParam().last), GetParam().answer);
}

// Status bytes: 0x1e with the power-on flag, 0x1f without, 0x1b with new data ready.
const Bytes read_adcdata = {0x41, 0, 0, 0};
const Bytes start_converting = {0x46, 0xC3}; // CONFIG0: conversion mode
const Bytes continuous = {0x52, 0xC0};       // CONFIG3: continuous conversions

INSTANTIATE_TEST_SUITE_P(
    Table, StockMcp3564,
    testing::Values(
        Frames_case{"PowerOnStatusFirst", {}, {0x41, 0, 0, 0}, {0x1E, 0, 0, 0}},
        Frames_case{"PowerOnFlagReadOnce", {{0x41}}, {0x45, 0}, {0x1F, 0xC0}},
        // 0xB5 and 0x02 carry device address 0b10 and 0b00: nothing answers.
        Frames_case{"WorkbenchFramingIgnored", {{0x02, 0x80}}, {0xB5, 0, 0, 0}, {0, 0, 0, 0}},
        Frames_case{"WorkbenchWriteChangesNothing", {{0x02, 0x80}}, {0x45, 0}, {0x1E, 0xC0}},
        Frames_case{"OneShotConversion", {start_converting}, read_adcdata, {0x1B, 0xE0, 0, 0}},
        Frames_case{
            "OneShotThenShutdown", {start_converting, read_adcdata}, {0x45, 0}, {0x1F, 0xC0}},
        Frames_case{"ContinuousStaysConverting",
                    {continuous, start_converting, read_adcdata},
                    {0x45, 0},
                    {0x1B, 0xC3}},
        Frames_case{"ThirtyTwoBitsSignExtended",
                    {{0x52, 0xE0}, start_converting},
                    {0x41, 0, 0, 0, 0},
                    {0x1B, 0xFF, 0xE0, 0, 0}},
        Frames_case{"ThirtyTwoBitsPadded",
                    {{0x52, 0xD0}, start_converting},
                    {0x41, 0, 0, 0, 0},
                    {0x1B, 0xE0, 0, 0, 0}},
        // CONFIG0 to CONFIG2 in one incremental write, read back incrementally.
        Frames_case{"IncrementalWriteThenRead",
                    {{0x46, 0x01, 0x02, 0x03}},
                    {0x47, 0, 0, 0},
                    {0x1F, 0x01, 0x02, 0x03}},
        Frames_case{
            "LockedWritesIgnored", {{0x76, 0x00}, {0x46, 0x01}}, {0x47, 0, 0}, {0x1F, 0xC0, 0x0C}},
        Frames_case{
            "ReadOnlyIdentification", {{0x7A, 0x12, 0x34}}, {0x7B, 0, 0}, {0x1F, 0x00, 0x0F}},
        Frames_case{"FastCommandStandby", {start_converting, {0x6C}}, {0x45, 0}, {0x1F, 0xC2}},
        Frames_case{"FullResetRestoresTheMap", {{0x46, 0x01}, {0x78}}, {0x45, 0}, {0x1E, 0xC0}},
        // LOCK itself stays writable while locked: 0xA5 into it unlocks the map again.
        Frames_case{"UnlockedAgainWithA5",
                    {{0x76, 0x00}, {0x76, 0xA5}, {0x46, 0x01}},
                    {0x45, 0},
                    {0x1F, 0x01}},
        // IRQ with EN_FASTCMD (bit 1) cleared: fast commands are ignored, the status still
        // clocks out; with it set again they are carried out.
        Frames_case{"FastCommandsIgnoredWithoutEnFastcmd",
                    {{0x56, 0x71}, {0x68}, {0x78}},
                    {0x45, 0},
                    {0x1F, 0xC0}},
        Frames_case{"FastCommandStatusWithoutEnFastcmd", {{0x56, 0x71}}, {0x68}, {0x1F}},
        Frames_case{"FastCommandsAgainWithEnFastcmd",
                    {{0x56, 0x71}, {0x56, 0x73}, {0x68}},
                    {0x45, 0},
                    {0x1B, 0xC3}}),
    test_support::case_name);

// Given the ADC codes, the part reads them back in order, one a conversion, as they are in
// the data format of the moment: the 24-bit format takes a code's low 24 bits, the 32-bit
// formats all its bits.
struct Codes_case : test_support::Named_case {
    Bytes config3; // CONFIG3's write: continuous conversions, a data format
    std::vector<std::uint32_t> codes;
    std::vector<Bytes> reads; // ADCDATA as each read returns it, after the status byte
};

class StockMcp3564Codes : public testing::TestWithParam<Codes_case> {};

TEST_P(StockMcp3564Codes, ReadsBackEachCodeInTheCurrentFormat)
{
    const Codes_case& c = GetParam();
    std::size_t next = 0;
    Stock_mcp3564 part(Stock_mcp3564::Codes{[&] { return c.codes.at(next++); }});
    auto frame = [&part](const Bytes& sent) {
        part.select();
        Bytes received = part.exchange(sent);
        part.release();
        return received;
    };
    frame(c.config3);
    frame(start_converting);
    for (const Bytes& expected : c.reads) {
        Bytes read = frame(Bytes(1 + expected.size(), 0x00));
        read.front() = 0x41;
        read = frame(read);
        EXPECT_EQ(Bytes(read.begin() + 1, read.end()), expected);
    }
    EXPECT_EQ(next, c.reads.size()) << "one code a conversion";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StockMcp3564Codes,
    testing::Values(
        Codes_case{"TwentyFourBits",
                   {0x52, 0xC0},
                   {0x123456, 0xFFFFFF, 0x7FFFFF},
                   {{0x12, 0x34, 0x56}, {0xFF, 0xFF, 0xFF}, {0x7F, 0xFF, 0xFF}}},
        // -1 in two's complement: the low 24 bits in the 24-bit format.
        Codes_case{"NegativeInTwentyFourBits", {0x52, 0xC0}, {0xFFFFFFFF}, {{0xFF, 0xFF, 0xFF}}},
        Codes_case{"ThirtyTwoBitsSignExtended",
                   {0x52, 0xE0},
                   {0xFFFFFFFF, 0x00123456},
                   {{0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x12, 0x34, 0x56}}},
        Codes_case{
            "ThirtyTwoBitsWithTheChannel", {0x52, 0xF0}, {0x0F800000}, {{0x0F, 0x80, 0x00, 0x00}}}),
    test_support::case_name);

TEST(StockMcp3564Map, SixteenRegistersWithTheirSizesAndResetValues)
{
    const auto& map = Stock_mcp3564::register_map();
    std::vector<int> sizes;
    sizes.reserve(map.size());
    for (const auto& r : map) {
        sizes.push_back(r.size);
    }
    EXPECT_EQ(sizes, (std::vector<int>{3, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 1, 1, 2, 2}));
    Stock_mcp3564 part;
    EXPECT_EQ(part.value(0x1), 0xC0u);
    EXPECT_EQ(part.value(0x3), 0x8Bu);
    EXPECT_EQ(part.value(0x5), 0x73u);
    EXPECT_EQ(part.value(0xA), 0x800000u);
    EXPECT_EQ(part.value(0xD), 0xA5u);
    EXPECT_EQ(part.value(0xE), 0x000Fu);
}

// adc_reader on the launcher's stock converter: it runs as ever, but every reading is 0,
// since the part answers none of its frames.
TEST(ConverterOption, AdcReaderOnTheStockPartReadsZeros)
{
    test_support::Launch launch = test_support::sim_board_launch(
        {"--converter", "stock", test_support::native_program_path("adc_reader")});
    launch.stdout_to = test_support::Stdout_to::pipe;
    std::unique_ptr<test_support::Child> child = test_support::start(launch);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(child->read_line(test_support::end_timeout), test_support::reading(0));
    }
    const test_support::Outcome outcome = test_support::stop(*child, SIGTERM);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, test_support::launcher_stock_notice);
}

} // namespace
