// The simulated SPI board itself, under adc_reader: what it keeps of the requests, and
// what its observers see of each transfer.
#include "Cases.h"
#include "Child.h"
#include "Program_board.h"
#include "Program_lines.h"
#include "Spi_board.h"
#include "Spi_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using sim_board::Bytes;
using sim_board::Request;
using sim_board::Request_kind;
using sim_board::Spi_board;
using test_support::describe;
using test_support::ended_by;
using test_support::exited_with;
using test_support::Outcome;

struct Seen {
    Bytes sent;
    Bytes received;
    std::chrono::steady_clock::time_point at;
};

// Whatever it records, the board counts every request: the nth one fails as asked, and
// observers see every answered transfer. Without a record it keeps nothing of them.
struct Record_case : test_support::Named_case {
    Spi_board::Record record;
    std::size_t kept; // requests() at the end
};

class SpiBoardRecord : public testing::TestWithParam<Record_case> {};

TEST_P(SpiBoardRecord, CountsEveryRequestAndKeepsOnlyWhatItIsTold)
{
    constexpr int failed_transfer = 6;
    Spi_board board(Spi_board::Node::present, GetParam().record);
    std::atomic<std::size_t> observed = 0; // counted on umockdev's thread
    board.observe([&observed](const Request&, const Bytes&) { ++observed; });
    board.fail(Request_kind::transfer, failed_transfer, EIO);

    Outcome outcome = test_support::run(board, "adc_reader");
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err, test_support::transfer_error(std::strerror(EIO)));
    // The configuration write, then one line per reading before the failed one.
    EXPECT_EQ(test_support::line_count(outcome.out), failed_transfer - 2);
    EXPECT_EQ(observed.load(), std::size_t{failed_transfer - 1});
    EXPECT_EQ(board.requests().size(), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Table, SpiBoardRecord,
                         testing::Values(Record_case{"EveryRequest",
                                                     Spi_board::Record::every_request, 3 + 6},
                                         Record_case{"None", Spi_board::Record::none, 0}),
                         test_support::case_name);

TEST(SpiBoardObserver, SeesEachAnsweredTransferWithItsBytesInOrder)
{
    Spi_board board(Spi_board::Node::present, Spi_board::Record::none);
    board.script({{0xEE}, {0x00, 0x12, 0x34, 0x56}, {0xA5, 0x01, 0x02, 0x03, 0x04}});
    board.fail(Request_kind::transfer, 4, EIO);
    std::mutex lock;
    std::vector<Seen> seen;
    board.observe([&](const Request& request, const Bytes& received) {
        std::lock_guard<std::mutex> hold(lock);
        seen.push_back({request.sent, received, request.at});
    });

    Outcome outcome = test_support::run(board, "adc_reader");
    EXPECT_EQ(describe(outcome), exited_with(1));

    std::lock_guard<std::mutex> hold(lock);
    // A short answer is padded with zeros, a long one cut to the transfer; the failed
    // transfer is not shown.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].sent, (Bytes{0x02, 0x80}));
    EXPECT_EQ(seen[0].received, (Bytes{0xEE, 0x00}));
    EXPECT_EQ(seen[1].sent, (Bytes{0xB5, 0x00, 0x00, 0x00}));
    EXPECT_EQ(seen[1].received, (Bytes{0x00, 0x12, 0x34, 0x56}));
    EXPECT_EQ(seen[2].received, (Bytes{0xA5, 0x01, 0x02, 0x03}));
    EXPECT_LE(seen[0].at, seen[1].at);
    EXPECT_LE(seen[1].at, seen[2].at);
}

// A program that opens the node and ends at once can still be in umockdev's hands, its
// connection not yet handled, when its board goes: the board goes without answering it,
// and the test's own process lives on. One board after another, each gone as soon as its
// program has ended, so that some of them go while umockdev has yet to handle the open.
TEST(SpiBoardLifetime, GoesWhileUmockdevStillHandlesTheOpenOfAProgramThatHasEnded)
{
    for (int i = 0; i < 200; ++i) {
        Outcome outcome;
        {
            Spi_board board;
            outcome = test_support::run(test_support::on_board(
                board, test_support::native_launch("/bin/sh", {"-c", "exec 3<>/dev/spidev0.0"})));
        }
        ASSERT_EQ(describe(outcome), exited_with(0)) << "board " << i << ": " << outcome.err;
    }
}

} // namespace
