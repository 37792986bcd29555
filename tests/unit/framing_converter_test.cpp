// adc_reader's register layer and its register facts (Adc_registers.h) against the
// simulated board's default converter (Framing_converter.h): the frames the program's
// layer makes are the ones the device answers, and the reading the program assembles is
// the one the device was given.
#include "Adc_registers.h"
#include "Framing_converter.h"
#include "Mcp3564.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The readings the converter takes, in turn, and the frames it was sent.
std::vector<std::uint32_t> readings;
std::size_t taken = 0;
std::vector<sim_board::Bytes> frames;

const sim_board::Answer converter =
    sim_board::framing::converter([] { return readings.at(taken++ % readings.size()); });

} // namespace

// The bus under the register layer: each frame goes to the converter, its answer comes back
// (zeros past what it answers, as the board's bus fills).
int spi_transfer(int /*fd*/, unsigned char* tx, unsigned char* rx, int len)
{
    const sim_board::Bytes sent(tx, tx + len);
    frames.push_back(sent);
    const sim_board::Bytes answer = converter(sent);
    for (std::size_t i = 0; i < static_cast<std::size_t>(len); ++i) {
        rx[i] = i < answer.size() ? answer[i] : 0x00;
    }
    return 0;
}

namespace {

// adc_reader's reading, assembled as its main does.
std::uint32_t read_value()
{
    unsigned char result[3] = {};
    EXPECT_EQ(mcp3564_read_register(3, data_register, result, 3), 0);
    return static_cast<std::uint32_t>(result[0]) << 16 |
           static_cast<std::uint32_t>(result[1]) << 8 | result[2];
}

TEST(FramingConverter, AnswersAdcReadersReadOfTheDataRegister)
{
    EXPECT_EQ(data_register, sim_board::framing::data_register);
    readings = {0, 1, 0x123456, 0x800000, sim_board::framing::full_scale};
    taken = 0;
    frames.clear();
    for (std::uint32_t expected : readings) {
        EXPECT_EQ(read_value(), expected);
    }
    EXPECT_EQ(frames.size(), readings.size());
    for (const sim_board::Bytes& frame : frames) {
        EXPECT_EQ(frame, (sim_board::Bytes{sim_board::framing::data_read, 0, 0, 0}));
    }
}

TEST(FramingConverter, TakesNoReadingForTheConfigurationWrite)
{
    readings = {0x123456};
    taken = 0;
    frames.clear();
    unsigned char config = configuration_byte;
    EXPECT_EQ(mcp3564_write_register(3, config_register, &config, 1), 0);
    EXPECT_EQ(taken, 0U);
    EXPECT_EQ(read_value(), 0x123456U);
    EXPECT_EQ(taken, 1U);
}

// Only the data register's whole read takes a reading; anything else reads zeros.
TEST(FramingConverter, AnswersEveryOtherFrameWithZeros)
{
    readings = {0xABCDEF};
    const std::vector<sim_board::Bytes> others = {
        {sim_board::framing::data_read, 0, 0},       // a short read
        {sim_board::framing::data_read, 0, 0, 0, 0}, // a long one
        {sim_board::framing::command_byte(data_register, sim_board::framing::write_access), 0, 0,
         0},
        {0x41, 0, 0, 0}, // the data sheet's read of ADCDATA
        {},
    };
    for (const sim_board::Bytes& frame : others) {
        taken = 0;
        EXPECT_EQ(converter(frame), sim_board::Bytes{});
        EXPECT_EQ(taken, 0U);
    }
}

} // namespace
