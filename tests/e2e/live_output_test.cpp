// Every program that prints as things happen, with its standard output on a pipe or in a
// file: each line is there while the program runs, not when some buffer fills or the
// program ends. adc_reader sends its readings in blocks into a pipe or a file (its stop
// tests check that it loses nothing), but one by one on a terminal: a reading shows there
// while the board holds back the next.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Program_board.h"
#include "Program_cases.h"
#include "Program_lines.h"
#include "Spi_board.h"
#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::Board;
using test_support::Child;
using test_support::Clock;
using test_support::Outcome;
using test_support::Stdout_to;

// What one program prints while it runs, wherever its output goes.
struct Live_program : test_support::Named_case { // named for the program
    std::vector<std::string> first; // its first lines, in order, all there while it runs
    std::vector<std::string> later; // the only lines it may print after them (none: no more)
    Clock::duration not_before;     // its first line is not due before this
    // The SPI board answers this transfer (from 1) only once the program has been told to
    // stop: 0 for none.
    std::size_t held_transfer = 0;
};

// Where its standard output goes.
struct Destination : test_support::Named_case {
    Stdout_to stdout_to;
};

using Live_case = std::tuple<Live_program, Destination>;

// Holds a board's answer to the nth transfer until released: the program waits in that
// transfer with what it printed before.
class Held_board {
  public:
    Held_board(sim_board::Spi_board& board, std::size_t nth)
    {
        board.observe([state = state_, nth, answered = std::size_t{0}](
                          const sim_board::Request&, const sim_board::Bytes&) mutable {
            if (++answered == nth) {
                std::unique_lock lock(state->mutex);
                state->released_cv.wait_for(lock, test_support::end_timeout,
                                            [&] { return state->released; });
            }
        });
    }
    ~Held_board() { release(); }
    Held_board(const Held_board&) = delete;
    Held_board& operator=(const Held_board&) = delete;

    void release()
    {
        {
            const std::lock_guard lock(state_->mutex);
            state_->released = true;
        }
        state_->released_cv.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable released_cv;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Read line by line as it comes, not from a file.
bool read_as_it_comes(Stdout_to stdout_to)
{
    return stdout_to == Stdout_to::pipe || stdout_to == Stdout_to::terminal;
}

const std::string echo = test_support::echo_line;
const std::string hello = test_support::texts::hello_world;
const std::string half = test_support::texts::half_sec;
// A ticker's first line is due half a second after it started; the program's realtime
// clock may be slewed by a little against this process's steady clock.
constexpr auto first_tick = 500ms - 2ms;
// Far less than a line held back in a buffer would take: 4 KiB of echo lines is 17 s,
// of ticker lines minutes, and led_blink never prints a third line.
constexpr auto while_running = 10s;

// What reached standard output while the program ran, read until the case's first lines
// are all there or the deadline has passed, and when the first of it was there.
struct Seen {
    std::string text;
    std::optional<Clock::duration> first_at;
};

Seen watch(Child& child, const Live_program& c, Stdout_to stdout_to, const std::string& path,
           Clock::time_point start)
{
    Seen seen;
    const auto deadline = start + while_running;
    while (test_support::line_count(seen.text) < c.first.size() && Clock::now() < deadline) {
        if (read_as_it_comes(stdout_to)) {
            std::optional<std::string> line = child.read_line(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!line) {
                break; // the deadline passed, or the output ended
            }
            seen.text += *line + "\n";
        } else {
            // The poll's step: the file is read again until its lines come.
            std::this_thread::sleep_for(2ms);
            seen.text = test_support::read_file(path);
        }
        if (!seen.first_at && !seen.text.empty()) {
            seen.first_at = Clock::now() - start;
        }
    }
    return seen;
}

class LiveOutput : public testing::TestWithParam<Live_case> {};

TEST_P(LiveOutput, EachLineIsOutWhileTheProgramRuns)
{
    const auto& [c, destination] = GetParam();
    const test_support::Program& program = test_support::program(c.name);
    test_support::Program_board board(program.board);
    std::optional<Held_board> held;
    if (c.held_transfer != 0) {
        held.emplace(*board.spi(), c.held_transfer);
    }
    const test_support::Temporary_file file;
    const std::string& path = file.path();
    test_support::Launch launch = test_support::on_board(board, test_support::launch(c.name));
    launch.stdout_to = destination.stdout_to;
    launch.stdout_file = path;

    const auto start = Clock::now();
    auto child = test_support::start(launch);
    Seen seen = watch(*child, c, destination.stdout_to, path, start);
    const std::string expected = test_support::as_lines(c.first);
    EXPECT_EQ(seen.text.substr(0, expected.size()), expected)
        << "within " << std::chrono::duration_cast<std::chrono::seconds>(while_running).count()
        << " s";
    if (seen.first_at) {
        EXPECT_GE(*seen.first_at, c.not_before);
    }
    if (board.gpio() != nullptr) {
        // Long past its lines, with the pin toggling.
        EXPECT_TRUE(board.gpio()->wait_for_calls(sim_board::gpio_record_capacity,
                                                 test_support::end_timeout));
    }
    // A program held in a transfer goes on once it is answered, and stops after its line.
    child->send(SIGTERM);
    if (held) {
        held->release();
    }
    Outcome outcome = child->wait(test_support::end_timeout);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    // Only the stand-in's notice, for led_blink.
    EXPECT_EQ(outcome.err, program.board == Board::gpio
                               ? std::string(test_support::texts::standin_notice) + "\n"
                               : "");

    // Everything it printed: its first lines, then only lines it may print, none of them cut.
    const std::string all = read_as_it_comes(destination.stdout_to) ? seen.text + outcome.out
                                                                    : test_support::read_file(path);
    EXPECT_EQ(all.substr(0, expected.size()), expected);
    if (!all.empty()) {
        EXPECT_EQ(all.back(), '\n') << "the last line was cut";
    }
    const std::vector<std::string> lines = test_support::lines_of(all);
    for (std::size_t i = c.first.size(); i < lines.size(); ++i) {
        EXPECT_NE(std::find(c.later.begin(), c.later.end(), lines[i]), c.later.end())
            << "line " << i << ": \"" << lines[i] << "\"";
    }
}

// Each program that prints as things happen, into a pipe and into a file.
std::vector<Live_program> live_programs()
{
    const std::vector<std::string> echoes = {echo};
    const std::vector<std::string> first_echoes = {echo, echo, echo, echo};
    const std::vector<std::string> ticks = {half, hello};
    // At 1 s poll_ticker prints "Hello, World!" before the "Half Sec" due then; the two
    // threads of thread_ticker print lines due at one moment in either order.
    const std::vector<std::string> first_polls = {half, hello, half};
    const std::vector<std::string> first_threads = {half};
    std::vector<Live_program> programs = {
        {"spi_sender", first_echoes, echoes, 0ms},
        {"poll_ticker", first_polls, ticks, first_tick},
        {"thread_ticker", first_threads, ticks, first_tick},
    };
#if LED_BLINK_ON_STANDIN
    // Its two lines, and nothing more while the pin toggles.
    programs.push_back({"led_blink",
                        {test_support::texts::blink_start, test_support::texts::blink_set_up},
                        {},
                        0ms});
#endif
    return programs;
}

const Destination pipe_and_file[] = {{"Pipe", Stdout_to::pipe}, {"File", Stdout_to::file}};

INSTANTIATE_TEST_SUITE_P(Programs, LiveOutput,
                         testing::Combine(testing::ValuesIn(live_programs()),
                                          testing::ValuesIn(pipe_and_file)),
                         test_support::case_name);

// adc_reader's readings on a terminal, each line with the terminal's carriage return. The
// board holds back its answer to the third transfer: the first reading, the second's,
// shows meanwhile.
const std::vector<std::string> first_reading = {test_support::reading(0) + "\r"};

INSTANTIATE_TEST_SUITE_P(Terminal, LiveOutput,
                         testing::Combine(testing::Values(Live_program{"adc_reader", first_reading,
                                                                       first_reading, 0ms, 3}),
                                          testing::Values(Destination{"Terminal",
                                                                      Stdout_to::terminal})),
                         test_support::case_name);

} // namespace
