// Output that holds the program up, end to end: the SPI programs stopped while a reader
// that stopped reading holds their standard output (a full pipe, a pipe never read, a
// socket never read), and a reader that reads again after the stop. A stop signal still
// ends the program by that signal, and what reaches the pipe or socket is whole lines only.
#include "Cases.h"
#include "Child.h"
#include "Eventually.h"
#include "Output_ends.h"
#include "Process_state.h"
#include "Program_board.h"
#include "Program_cases.h"
#include "Program_lines.h"
#include "Spi_board.h"
#include "Stop_signals.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim_board::Bytes;
using test_support::case_name;
using test_support::describe;
using test_support::ended_by;
using test_support::Fifo;
using test_support::Named_case;
using test_support::Outcome;
using test_support::Stdout_to;
using test_support::strangers;
using namespace test_support;

#if defined(__SANITIZE_THREAD__)
constexpr bool handlers_wait_for_blocked_writes = true;
#else
constexpr bool handlers_wait_for_blocked_writes = false;
#endif
constexpr const char* blocked_writes_note =
    "under ThreadSanitizer a signal reaches the program's handler only when a call into the "
    "C library returns, and a write blocked for ever never does";

// How the pipe on the program's standard output holds it up.
enum class Stall {
    full,   // full before it starts: none of its output goes in
    unread, // empty, and never read while it runs: its output fills the pipe
    socket, // a unix stream socket instead (Socket_pair), never read while it runs
};

// The send buffer of the program's end of a socket, asked for by a harness that keeps
// little in flight: too small to take a block of adc_reader's lines in one piece.
struct Send_buffer : Named_case {
    int bytes; // asked for
};

const Send_buffer send_buffers[] = {
    {"FourKiB", 4096},
    {"ThreeAndAHalfKB", 3500},
};

// An SPI program started with its standard output on a pipe that nobody reads, by the
// words of caller when there are any (which end by running the words after them); the
// board answers every transfer with answer when it is given, zeros otherwise.
struct Stalled_program {
    explicit Stalled_program(const char* name, Stall stall = Stall::full,
                             const std::vector<std::string>& caller = {},
                             sim_board::Answer answer = {}, int send_buffer = 0)
    {
        if (answer) {
            board.set_default_answer(std::move(answer));
        }
        test_support::Launch launch =
            test_support::on_board(board, caller.empty() ? test_support::program_launch(name)
                                                         : test_support::after_tool(name, caller));
        launch.stdout_to = Stdout_to::file;
        launch.stdout_file = fifo.path();
        if (stall == Stall::full) {
            fifo.open_full();
        } else if (stall == Stall::unread) {
            fifo.open_unread();
        } else {
            launch.stdout_to = Stdout_to::descriptor;
            launch.stdout_descriptor = socket.emplace(send_buffer).program_end();
        }
        child = test_support::start(launch);
        if (socket) {
            socket->hand_over();
        }
    }

    // Waits until the program is blocked on its output: asleep in a write to its standard
    // output, after a transfer (so that the stop comes while it holds a reading).
    testing::AssertionResult wait_until_blocked() const
    {
        return test_support::eventually(
            [&] {
                return !board.transfers().empty() &&
                       test_support::blocked_writing(child->pid(), STDOUT_FILENO);
            },
            "the program blocked in a write to its standard output", 20s);
    }

    Fifo fifo;
    std::optional<test_support::Socket_pair> socket;
    sim_board::Spi_board board;
    std::unique_ptr<test_support::Child> child;
};

using test_support::Stop_signal;

// Standard output is a pipe that is full and that nobody reads: a stop signal still ends
// the program, by that signal, within a second or so.
template <typename Param> class Stalled_test : public testing::TestWithParam<Param> {
  protected:
    void SetUp() override
    {
        if (handlers_wait_for_blocked_writes) {
            GTEST_SKIP() << blocked_writes_note;
        }
    }
};

// Who starts the program: a parent that leaves its signals as they are, or one that
// blocks SIGALRM before exec, which the program's mask inherits.
struct Caller : Named_case {
    std::vector<std::string> words; // before the program; none: started directly
};

const Caller callers[] = {
    {"Directly", {}},
    {"AlarmBlocked", test_support::perl_then(
                         "use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGALRM)) or die")},
};

class SpiStalledReader : public Stalled_test<std::tuple<Spi_program, Stop_signal, Caller>> {};

TEST_P(SpiStalledReader, AStopSignalEndsItByThatSignal)
{
    const auto& [program, stop, caller] = GetParam();
    Stalled_program stalled(program.name, Stall::full, caller.words);
    ASSERT_TRUE(stalled.wait_until_blocked());

    Outcome outcome = test_support::stop(*stalled.child, stop.number, 10s);
    EXPECT_FALSE(outcome.timed_out) << "still running 10 s after the signal";
    EXPECT_EQ(describe(outcome), ended_by(stop.number));
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SpiStalledReader,
                         testing::Combine(testing::ValuesIn(spi_programs),
                                          testing::ValuesIn(test_support::stop_signal_rows()),
                                          testing::ValuesIn(callers)),
                         case_name);

// The reader has stopped reading, and reads again only after the program has gone: its
// pipe holds whole lines only, the last of them ended, though the grace ended a write.
class AdcReaderStalledReader : public Stalled_test<Stop_signal> {};

TEST_P(AdcReaderStalledReader, ThePipeHoldsWholeLinesOnlyWhenTheGraceEnds)
{
    const Stop_signal& stop = GetParam();
    Stalled_program stalled("adc_reader", Stall::unread);
    ASSERT_TRUE(stalled.wait_until_blocked());

    Outcome outcome = test_support::stop(*stalled.child, stop.number, 10s);
    const std::string text = stalled.fifo.read_some(0ms);

    EXPECT_EQ(describe(outcome), ended_by(stop.number));
    EXPECT_EQ(outcome.err, "");
    // The pipe took its output until it was full: tens of kilobytes.
    EXPECT_GT(text.size(), 16'384u);
    EXPECT_EQ(strangers(text, {test_support::reading(0)}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, AdcReaderStalledReader,
                         testing::ValuesIn(test_support::stop_signal_rows()), case_name);

// adc_reader's standard output is a unix stream socket whose reader has stopped reading,
// with a small send buffer: the socket holds whole lines only when the grace ends, since
// no write is larger than the socket takes whole. The readings are 12345, whose lines (22
// bytes) a cut at the socket's own buffer sizes would split.
class AdcReaderStalledSocket : public Stalled_test<Send_buffer> {};

TEST_P(AdcReaderStalledSocket, TheSocketHoldsWholeLinesOnlyWhenTheGraceEnds)
{
    const Send_buffer& send_buffer = GetParam();
    constexpr std::uint32_t value = 12345;
    Stalled_program stalled(
        "adc_reader", Stall::socket, {},
        [](const Bytes&) {
            return Bytes{0x00, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF};
        },
        send_buffer.bytes);
    ASSERT_TRUE(stalled.wait_until_blocked());

    Outcome outcome = test_support::stop(*stalled.child, SIGTERM, 10s);
    const std::string text = stalled.socket->read_all();

    EXPECT_EQ(describe(outcome), ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(strangers(text, {test_support::reading(value)}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SendBuffers, AdcReaderStalledSocket, testing::ValuesIn(send_buffers),
                         case_name);

// Two different stop signals while the program is blocked on its output: the first one
// counts, and the second does not put off the end the first one set, a second after it.
class SpiTwoStopsStalled : public Stalled_test<Spi_program> {};

TEST_P(SpiTwoStopsStalled, TheFirstEndsItOnTheFirstOnesTime)
{
    const Spi_program& program = GetParam();
    Stalled_program stalled(program.name);
    ASSERT_TRUE(stalled.wait_until_blocked());

    stalled.child->send(SIGTERM);
    // The time between the two signals is the point: the second comes well inside the first
    // one's grace of a second.
    std::this_thread::sleep_for(600ms);
    const auto second_sent = std::chrono::steady_clock::now();
    Outcome outcome = test_support::stop(*stalled.child, SIGINT, 10s);
    const auto after_second = std::chrono::steady_clock::now() - second_sent;

    EXPECT_EQ(describe(outcome), ended_by(SIGTERM));
    // A grace started again by the second signal would end a full second after it; the
    // first one's ends 0.4 s after it (later only if this test slept long).
    EXPECT_LT(after_second, 950ms);
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiTwoStopsStalled, testing::ValuesIn(spi_programs), case_name);

// The reader reads again right after the stop: the write under way resumes instead of
// failing, and the program ends as on any stop, by the signal, each transfer's line whole.
class SpiReaderResumes : public testing::TestWithParam<Spi_program> {};

TEST_P(SpiReaderResumes, EndsByTheSignalWithEveryLineWhole)
{
    const Spi_program& program = GetParam();
    Stalled_program stalled(program.name);
    ASSERT_TRUE(stalled.wait_until_blocked());
    Fifo& fifo = stalled.fifo;

    stalled.child->send(SIGTERM);
    std::string text;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        while (!ended) {
            text += fifo.read_some(20ms);
        }
    });
    Outcome outcome = stalled.child->wait(10s);
    ended = true;
    reader.join();
    text += fifo.read_some(0ms);

    EXPECT_EQ(describe(outcome), ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, "");
    ASSERT_GE(text.size(), fifo.filled());
    EXPECT_EQ(text.substr(0, fifo.filled()), std::string(fifo.filled(), '#'));
    const std::size_t cycles = stalled.board.transfers().size() - program.setup_transfers();
    EXPECT_EQ(text.substr(fifo.filled()), test_support::repeated(program.line, cycles))
        << cycles << " transfers in the loop";
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiReaderResumes, testing::ValuesIn(spi_programs), case_name);
} // namespace
