// adc_reader end to end, the real program on the simulated board: what is its own, its
// bus and its readings. Its failures and its stops, the same as spi_sender's, are tables
// over both SPI programs (spi_programs_test.cpp, stop_signals_test.cpp).
#include "Program_cases.h"
#include "Program_lines.h"
#include "Spi_board.h"
#include "Spi_checks.h"
#include "Spi_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>

namespace {

using sim_board::Bytes;
using sim_board::Request;
using sim_board::Request_kind;
using sim_board::Spi_board;
using test_support::Outcome;

using test_support::expect_transfer_record;

// Its clock, its set-up frame and the frame of every reading.
const test_support::Spi_program& adc_reader = test_support::spi_program("adc_reader");

using test_support::reading_line;

TEST(AdcReaderBus, ConfiguresThenWritesTheConfigByteThenReadsBackToBack)
{
    Spi_board board;
    test_support::Run_options options;
    options.stop_after_transfers = 50;
    Outcome outcome = test_support::run(board, "adc_reader", options);
    ASSERT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM)) << outcome.err;

    std::vector<Request> requests = board.requests();
    ASSERT_GE(requests.size(), 3u + 50u);
    test_support::expect_configuration(requests, adc_reader);

    // The configuration's three requests, then one transfer a frame.
    for (std::size_t i = 3; i < requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const Bytes& frame = adc_reader.frame(i - 3);
        expect_transfer_record(requests[i], frame.size(), adc_reader);
        EXPECT_EQ(requests[i].sent, frame) << adc_reader.in_table("frames");
        if (HasNonfatalFailure()) {
            break; // one request's failures say what the others' would
        }
    }

    // A converter that answers only zeros reads as 0 every time.
    std::istringstream lines(outcome.out);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_EQ(line + "\n", reading_line(0));
    }
    EXPECT_GE(count, 49u);
    EXPECT_EQ(outcome.err, "");
}

TEST(AdcReaderValues, ReceivedBytesPrintAsOneBigEndianUnsignedValue)
{
    struct Row {
        Bytes received; // the four bytes clocked in, the first one dropped
        std::uint32_t value;
    };
    const Row rows[] = {
        {{0x00, 0x00, 0x00, 0x01}, 1},        {{0x00, 0x00, 0x01, 0x00}, 256},
        {{0x00, 0x01, 0x00, 0x00}, 65536},    {{0x00, 0xFF, 0xFF, 0xFF}, 16'777'215},
        {{0xFF, 0x00, 0x00, 0x00}, 0},        {{0x00, 0x80, 0x00, 0x00}, 8'388'608},
        {{0x00, 0x12, 0x34, 0x56}, 0x123456}, {{0xA5, 0x7F, 0xFF, 0xFE}, 0x7FFFFE},
    };
    Spi_board board;
    std::vector<Bytes> script = {{0xEE, 0xEE}}; // the configuration write: ignored
    std::string expected;
    for (const Row& row : rows) {
        script.push_back(row.received);
        expected += reading_line(row.value);
    }
    board.script(script);
    // The read after the last row fails: every reading before it must be out, in order.
    board.fail(Request_kind::transfer, static_cast<int>(script.size()) + 1, EIO);

    Outcome outcome = test_support::run(board, "adc_reader");
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.err, test_support::transfer_error(std::strerror(EIO)));
}

} // namespace
