// Checks shared by the end-to-end tests of the SPI programs: what a program put on the
// simulated bus. Request numbers are written out, so that a program using the wrong macro
// shows.
#pragma once

#include "Program_cases.h"
#include "Spi_board.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

constexpr unsigned long wr_mode = 0x40016B01;
constexpr unsigned long wr_bits_per_word = 0x40016B03;
constexpr unsigned long wr_max_speed_hz = 0x40046B04;
constexpr unsigned long message_1 = 0x40206B00;

// The configuration's requests, the first three of every SPI program, in order.
constexpr sim_board::Request_kind configuration_requests[] = {
    sim_board::Request_kind::write_mode,
    sim_board::Request_kind::write_bits_per_word,
    sim_board::Request_kind::write_max_speed,
};

// The first three requests: mode 0, 8 bits per word, then the program's clock speed.
inline void expect_configuration(const std::vector<sim_board::Request>& requests,
                                 const Spi_program& program)
{
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].number, wr_mode);
    EXPECT_EQ(requests[0].value, 0u);
    EXPECT_EQ(requests[1].number, wr_bits_per_word);
    EXPECT_EQ(requests[1].value, 8u);
    EXPECT_EQ(requests[2].number, wr_max_speed_hz);
    EXPECT_EQ(requests[2].value, program.clock_hz) << program.in_table("clock_hz");
}

// One transfer record: the five fields a program sets (its frame's length, its clock), and
// every other field zero.
inline void expect_transfer_record(const sim_board::Request& r, std::size_t len,
                                   const Spi_program& program)
{
    EXPECT_EQ(r.number, message_1);
    EXPECT_NE(r.record.tx_buf, 0u);
    EXPECT_NE(r.record.rx_buf, 0u);
    EXPECT_EQ(std::size_t{r.record.len}, len) << program.in_table("frames");
    EXPECT_EQ(r.record.speed_hz, program.clock_hz) << program.in_table("clock_hz");
    EXPECT_EQ(r.record.bits_per_word, 8);
    EXPECT_EQ(r.record.delay_usecs, 0);
    EXPECT_EQ(r.record.cs_change, 0);
    EXPECT_EQ(r.record.tx_nbits, 0);
    EXPECT_EQ(r.record.rx_nbits, 0);
    EXPECT_EQ(r.record.word_delay_usecs, 0);
    EXPECT_EQ(r.record.pad, 0);
}

// The testbed passes a node it does not hold through to the real /dev, so a missing-node
// test means nothing on a machine with a real SPI device.
inline bool real_spi_device_present()
{
    return access("/dev/spidev0.0", F_OK) == 0;
}

} // namespace test_support
