// Every program that prints, its standard output a pipe whose write end a parent left
// non-blocking (O_NONBLOCK belongs to the open pipe, which the program shares), with a
// reader that pauses: the program waits until the pipe takes its lines, as it does on a
// blocking pipe, instead of failing with EAGAIN ("Resource temporarily unavailable"); its
// lines come whole once the reader reads again; and a stop still ends it within about a
// second while the reader keeps the pipe full.
#include "Cases.h"
#include "Child.h"
#include "Eventually.h"
#include "Files.h"
#include "Process_state.h"
#include "Program_board.h"
#include "Program_cases.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::describe;
using test_support::ended_by;
using test_support::Outcome;
using test_support::Program;

#if defined(__SANITIZE_THREAD__)
constexpr bool handlers_wait_for_blocked_calls = true;
#else
constexpr bool handlers_wait_for_blocked_calls = false;
#endif

// A pipe whose write end is non-blocking, filled before the program starts: its reader has
// paused with the pipe full.
class Paused_pipe {
  public:
    Paused_pipe()
    {
        if (pipe2(ends_, O_CLOEXEC) != 0 || fcntl(ends_[1], F_SETFL, O_NONBLOCK) != 0 ||
            fcntl(ends_[0], F_SETFL, O_NONBLOCK) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
        const std::string filler(4096, '#');
        for (ssize_t n; (n = write(ends_[1], filler.data(), filler.size())) > 0;) {
            filled_ += static_cast<std::size_t>(n);
        }
    }
    ~Paused_pipe()
    {
        for (const int fd : ends_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Paused_pipe(const Paused_pipe&) = delete;
    Paused_pipe& operator=(const Paused_pipe&) = delete;

    // For Launch::stdout_descriptor.
    int program_end() const { return ends_[1]; }

    // Once the program has its end: this process keeps none of it.
    void hand_over()
    {
        close(ends_[1]);
        ends_[1] = -1;
    }

    // How many bytes of filler came before the program's output.
    std::size_t filled() const { return filled_; }

    // The reader reads again: everything that comes, until the program's output (after the
    // filler) holds `lines` lines or the output ends or the timeout passes.
    std::string read_until(std::size_t lines, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (test_support::line_count(output()) < lines &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd ready = {.fd = ends_[0], .events = POLLIN, .revents = 0};
            if (poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(ends_[0], buffer, sizeof buffer);
            if (n == 0) {
                break; // the program has gone
            }
            if (n > 0) {
                text_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return output();
    }

  private:
    std::string output() const { return text_.size() > filled_ ? text_.substr(filled_) : ""; }

    int ends_[2] = {-1, -1};
    std::size_t filled_ = 0;
    std::string text_;
};

// One program started on its board, its standard output the paused pipe; the test waits
// until the program waits for the pipe, or has ended.
struct Paused_run {
    explicit Paused_run(const Program& program) : board(program.board)
    {
        test_support::Launch launch =
            test_support::on_board(board, test_support::program_launch(program.name));
        launch.stdout_to = test_support::Stdout_to::descriptor;
        launch.stdout_descriptor = pipe.program_end();
        child = test_support::start(launch);
        pipe.hand_over();
    }

    // Until the program waits for the pipe to take a write (or has ended, which the test
    // then shows).
    testing::AssertionResult wait_until_waiting() const
    {
        const testing::AssertionResult waiting = test_support::eventually(
            [&] {
                return test_support::has_ended(child->pid()) ||
                       test_support::waiting_to_write(child->pid(), STDOUT_FILENO);
            },
            "the program waiting for its standard output");
        if (waiting && test_support::has_ended(child->pid())) {
            return testing::AssertionFailure() << "it ended instead of waiting";
        }
        return waiting;
    }

    test_support::Program_board board;
    Paused_pipe pipe;
    std::unique_ptr<Child> child;
};

// How a run that ended too soon ended, with what it said.
std::string ending(Child& child)
{
    const Outcome outcome = child.wait(1s);
    return describe(outcome) + ": " + outcome.err;
}

// Its standard error holds no word of its output's failure message.
void expect_no_output_failure(const Program& program, const Outcome& outcome)
{
    EXPECT_EQ(outcome.err.find(program.message), std::string::npos) << outcome.err;
}

class PausedReader : public testing::TestWithParam<Program> {};

TEST_P(PausedReader, TheProgramWaitsThenItsLinesComeWhole)
{
    const Program& program = GetParam();
    Paused_run run(program);
    ASSERT_TRUE(run.wait_until_waiting()) << ending(*run.child);
    // Still waiting, however long the reader pauses: the wait is in the kernel's hands.
    ASSERT_FALSE(test_support::has_ended(run.child->pid()));

    const std::size_t lines = program.prints_on ? 2 : program.lines.size();
    const std::string text = run.pipe.read_until(lines, test_support::end_timeout);
    const Outcome outcome = test_support::stop(*run.child, SIGTERM, 10s);

    EXPECT_EQ(describe(outcome), ended_by(SIGTERM)) << outcome.err;
    expect_no_output_failure(program, outcome);
    EXPECT_GE(test_support::line_count(text), lines) << text.substr(0, 200);
    EXPECT_EQ(test_support::strangers(text, program.lines), std::vector<std::string>{});
}

// The reader never reads again: a stop ends the program by that signal within about a
// second (the SPI programs' grace), and as it ends it by default (the others).
TEST_P(PausedReader, AStopStillEndsItWithinAboutASecond)
{
    const Program& program = GetParam();
    if (handlers_wait_for_blocked_calls && program.board == test_support::Board::spi) {
        GTEST_SKIP() << "under ThreadSanitizer a signal reaches the program's handler only "
                        "when a call into the C library returns, and a wait for a pipe "
                        "that nobody reads never does";
    }
    Paused_run run(program);
    ASSERT_TRUE(run.wait_until_waiting()) << ending(*run.child);

    const auto sent = std::chrono::steady_clock::now();
    const Outcome outcome = test_support::stop(*run.child, SIGTERM, 10s);
    const auto took = std::chrono::steady_clock::now() - sent;

    EXPECT_EQ(describe(outcome), ended_by(SIGTERM)) << outcome.err;
    expect_no_output_failure(program, outcome);
    EXPECT_LT(took, 5s);
}

INSTANTIATE_TEST_SUITE_P(Programs, PausedReader, testing::ValuesIn(test_support::programs),
                         test_support::case_name);

} // namespace
