// spi_sender end to end, the real program on the simulated board: what is its own, its
// bus and its echo as it comes. Its failures and its stops, the same as adc_reader's, are
// tables over both SPI programs (spi_programs_test.cpp, stop_signals_test.cpp).
#include "Program_cases.h"
#include "Program_lines.h"
#include "Spi_board.h"
#include "Spi_checks.h"
#include "Spi_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using sim_board::Bytes;
using sim_board::Request;
using sim_board::Request_kind;
using sim_board::Spi_board;
using test_support::Outcome;

// Its clock, its pattern, its pause and its echo line.
const test_support::Spi_program& spi_sender = test_support::spi_program("spi_sender");
const std::string echo_text = test_support::echo_line; // as read_line gives it

std::string echo_lines(std::size_t count)
{
    return test_support::repeated(spi_sender.line, count);
}

TEST(SpiSenderBus, SendsThePatternAt500kHzWhateverTheDeviceAnswers)
{
    // Answers the sender must ignore: zeros, all ones, its own pattern, a short answer,
    // and bytes that would break the line if they were ever printed.
    const std::vector<Bytes> answers = {
        {}, {0xFF, 0xFF, 0xFF}, {0x11, 0x05, 0xFF}, {0xA5}, {0xDE, 0xAD, 0xBE}, {0x0A, 0x00, 0x0D},
    };
    Spi_board board;
    board.script(answers);
    // The transfer after the last answer fails, so the run ends by itself.
    board.fail(Request_kind::transfer, static_cast<int>(answers.size()) + 1, EIO);
    Outcome outcome = test_support::run(board, "spi_sender");

    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.out, echo_lines(answers.size()));
    EXPECT_EQ(outcome.err, test_support::transfer_error(std::strerror(EIO)));

    std::vector<Request> requests = board.requests();
    ASSERT_EQ(requests.size(), 3u + answers.size() + 1u);
    test_support::expect_configuration(requests, spi_sender);
    for (std::size_t i = 3; i < requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        test_support::expect_transfer_record(requests[i], spi_sender.loop_bytes.size(), spi_sender);
        EXPECT_EQ(requests[i].sent, spi_sender.loop_bytes) << spi_sender.in_table("loop_bytes");
        if (HasNonfatalFailure()) {
            break; // one request's failures say what the others' would
        }
    }
}

// Standard output is a pipe here: every line must come out when its transfer is done,
// not when some buffer fills.
class SpiSenderLive : public testing::Test {
  protected:
    void SetUp() override
    {
        test_support::Launch launch = test_support::program_launch("spi_sender");
        launch.stdout_to = test_support::Stdout_to::pipe;
        child = test_support::start(board, launch);
    }

    Spi_board board;
    std::unique_ptr<test_support::Child> child;
};

TEST_F(SpiSenderLive, FirstLineComesRightAfterTheFirstTransfer)
{
    std::optional<std::string> line = child->read_line(5s);
    const auto arrived = std::chrono::steady_clock::now();
    ASSERT_EQ(line, echo_text);
    std::vector<Request> transfers = board.transfers();
    ASSERT_GE(transfers.size(), 1u);
    // After the pause it would come at least a pause late.
    EXPECT_LT(arrived - transfers[0].at, spi_sender.pause * 9 / 10) << spi_sender.in_table("pause");
}

TEST_F(SpiSenderLive, CyclesArePausedByATenthOfASecond)
{
    constexpr std::size_t cycles = 6;
    for (std::size_t i = 0; i < cycles; ++i) {
        ASSERT_EQ(child->read_line(5s), echo_text) << "line " << i;
    }
    std::vector<Request> transfers = board.transfers();
    ASSERT_GE(transfers.size(), cycles);
    for (std::size_t i = 1; i < cycles; ++i) {
        EXPECT_GE(transfers[i].at - transfers[i - 1].at, spi_sender.pause)
            << "cycle " << i << ", " << spi_sender.in_table("pause");
    }
    // The pause only: no second sleep, no fixed period held. Generous for a loaded machine.
    EXPECT_LT(transfers[cycles - 1].at - transfers[0].at, (cycles - 1) * 2 * spi_sender.pause)
        << spi_sender.in_table("pause");
}

} // namespace
