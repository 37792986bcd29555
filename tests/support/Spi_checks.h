// Checks shared by the end-to-end tests of the SPI programs: what a program put on the
// simulated bus and how it ends when the board fails a request. Request numbers are
// written out, so that a program using the wrong macro shows.
#pragma once

#include "Cases.h"
#include "Child.h"
#include "Spi_board.h"
#include "Spi_run.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

constexpr unsigned long wr_mode = 0x40016B01;
constexpr unsigned long wr_bits_per_word = 0x40016B03;
constexpr unsigned long wr_max_speed_hz = 0x40046B04;
constexpr unsigned long message_1 = 0x40206B00;

// The first three requests: mode 0, 8 bits per word, then the program's clock speed.
inline void expect_configuration(const std::vector<sim_board::Request>& requests,
                                 std::uint32_t speed_hz)
{
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].number, wr_mode);
    EXPECT_EQ(requests[0].value, 0u);
    EXPECT_EQ(requests[1].number, wr_bits_per_word);
    EXPECT_EQ(requests[1].value, 8u);
    EXPECT_EQ(requests[2].number, wr_max_speed_hz);
    EXPECT_EQ(requests[2].value, speed_hz);
}

// One transfer record: the five fields a program sets, and every other field zero.
inline void expect_transfer_record(const sim_board::Request& r, std::uint32_t len,
                                   std::uint32_t speed_hz)
{
    EXPECT_EQ(r.number, message_1);
    EXPECT_NE(r.record.tx_buf, 0u);
    EXPECT_NE(r.record.rx_buf, 0u);
    EXPECT_EQ(r.record.len, len);
    EXPECT_EQ(r.record.speed_hz, speed_hz);
    EXPECT_EQ(r.record.bits_per_word, 8);
    EXPECT_EQ(r.record.delay_usecs, 0);
    EXPECT_EQ(r.record.cs_change, 0);
    EXPECT_EQ(r.record.tx_nbits, 0);
    EXPECT_EQ(r.record.rx_nbits, 0);
    EXPECT_EQ(r.record.word_delay_usecs, 0);
    EXPECT_EQ(r.record.pad, 0);
}

// A request that the board fails, and what the program must leave behind.
struct Failure_case : test_support::Named_case {
    sim_board::Request_kind kind;
    int nth;
    int error_number;
    std::size_t requests_issued; // up to and with the failed one: nothing after it
    std::string err;
    std::size_t lines; // lines on standard output before the failure
};

// The configuration failures, the same for every SPI program, followed by the
// program's own cases.
inline std::vector<Failure_case> failure_cases(std::vector<Failure_case> own)
{
    using sim_board::Request_kind;
    std::vector<Failure_case> cases = {
        {"NotSpi", Request_kind::write_mode, 1, ENOTTY, 1,
         texts::error_line(texts::spi_mode_failed, std::strerror(ENOTTY)), 0},
        {"BitsPerWord", Request_kind::write_bits_per_word, 1, EINVAL, 2,
         texts::error_line(texts::spi_bits_failed, std::strerror(EINVAL)), 0},
        {"Speed", Request_kind::write_max_speed, 1, EINVAL, 3,
         texts::error_line(texts::spi_speed_failed, std::strerror(EINVAL)), 0},
    };
    cases.insert(cases.end(), own.begin(), own.end());
    return cases;
}

// Runs program on a board that fails c's request: status 1, c.err alone on standard error,
// and c.lines copies of line on standard output.
inline void expect_failure(const std::string& program, const Failure_case& c,
                           const std::string& line)
{
    sim_board::Spi_board board;
    board.fail(c.kind, c.nth, c.error_number);
    test_support::Outcome outcome = test_support::run(board, program);

    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(board.requests().size(), c.requests_issued);
    std::string expected;
    for (std::size_t i = 0; i < c.lines; ++i) {
        expected += line;
    }
    EXPECT_EQ(outcome.out, expected);
}

// The testbed passes a node it does not hold through to the real /dev, so a missing-node
// test means nothing on a machine with a real SPI device.
inline bool real_spi_device_present()
{
    return access("/dev/spidev0.0", F_OK) == 0;
}

} // namespace test_support
