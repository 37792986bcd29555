// poll_ticker end to end: the real program, its lines read through a pipe as they come,
// on this machine's clock or on a clock that the test sets back and forward.
#include "Cases.h"
#include "Child.h"
#include "Realtime_clock.h"
#include "Settings.h"
#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::Clock;
using test_support::Launch;
using test_support::Line;
using test_support::ms;
using test_support::Realtime_clock;

const std::string hello = test_support::texts::hello_world;
const std::string half = test_support::texts::half_sec;
constexpr auto hello_period = 1000ms;
constexpr auto half_period = 500ms;

// The lines of the first three seconds: after the first "Half Sec", each "Hello, World!"
// comes with the "Half Sec" due at the same moment, then one "Half Sec" alone.
const std::vector<std::string> first_lines = {half, hello, half,  half, hello,
                                              half, half,  hello, half};

// A line is seen here a little after it is written: as long as this process takes to
// wake up, a few tens of milliseconds at most on a loaded machine. A period measured
// between two lines can look shorter than it was by that much, never more.
constexpr auto reader_delay = 50ms;
// How much later than due a line may be seen on a loaded 2-core machine.
constexpr auto late = 500ms;
// The program's realtime clock may be slewed against this process's steady clock.
constexpr auto slew = 2ms;
// Lines due at once after the clock moved are seen within this, well before the 500 ms
// that the next line would otherwise take.
constexpr auto at_once = 300ms;

// A running poll_ticker, its standard output read line by line, each line with the time
// it was seen from just before the program started.
struct Ticker {
    explicit Ticker(std::vector<std::string> environment = {})
        : Ticker(test_support::launch("poll_ticker", std::move(environment)))
    {
    }
    explicit Ticker(const Launch& launch) : start(Clock::now()), child(test_support::start(launch))
    {
    }

    Clock::duration now() const { return Clock::now() - start; }

    Line next(std::chrono::milliseconds timeout = 4s) const
    {
        std::optional<Line> line = test_support::read_line(*child, start, timeout);
        return line.value_or(
            Line{now(), "(no line within " + std::to_string(timeout.count()) + " ms)"});
    }

    // Stops it; it must not have written anything on standard error (the clock's preload
    // included).
    void stop() const
    {
        test_support::Outcome outcome = test_support::stop(*child, SIGTERM, 5s);
        EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
        EXPECT_EQ(outcome.err, "");
    }

    Clock::time_point start;
    std::unique_ptr<Child> child;
};

TEST(PollTickerTiming, HalfSecFirstThenTwoHalfSecForEveryHello)
{
    Ticker ticker;
    std::vector<Line> lines;
    for (std::size_t i = 0; i < first_lines.size(); ++i) {
        lines.push_back(ticker.next());
        ASSERT_EQ(lines.back().text, first_lines[i]) << "line " << i;
    }
    ticker.stop();

    // The nth line of a kind is due n periods after start; each period starts from the
    // reading that wrote the line before, so none is ever shorter than nominal.
    int hellos = 0;
    int halves = 0;
    Clock::duration previous[2] = {};
    for (const Line& line : lines) {
        const bool is_hello = line.text == hello;
        const auto period = is_hello ? Clock::duration(hello_period) : half_period;
        const int n = is_hello ? ++hellos : ++halves;
        SCOPED_TRACE(line.text + " number " + std::to_string(n) + " seen at " + ms(line.at));
        EXPECT_GE(line.at, n * period - slew);
        EXPECT_LE(line.at, n * period + late);
        if (n > 1) {
            const auto measured = line.at - previous[is_hello];
            EXPECT_GE(measured, period - reader_delay) << "period " << ms(measured);
            EXPECT_LE(measured, period + late) << "period " << ms(measured);
        }
        previous[is_hello] = line.at;
    }
}

class PollTickerClock : public testing::Test {
  protected:
    void SetUp() override
    {
        test_support::need_tool(
            Realtime_clock::available() ? "" : "libfaketime is not installed (Debian: faketime)");
    }
};

// Set back while it runs, the clock reads before both references: the elapsed times are
// negative, and each line waits until the clock is again a full period past its reference.
TEST_F(PollTickerClock, SetBackHoldsEachLineUntilAFullPeriodPastItsReference)
{
    constexpr auto back = 1000ms;
    Realtime_clock clock;
    Ticker ticker(clock.environment());
    for (const std::string& text : {half, hello, half}) {
        ASSERT_EQ(ticker.next().text, text);
    }
    // Both references are now readings taken 1 s or more after start.
    const auto pair_at = ticker.now();
    clock.set_offset(-back);

    Line first = ticker.next(5s);
    Line second = ticker.next();
    Line third = ticker.next();
    ticker.stop();

    EXPECT_EQ(first.text, half);
    EXPECT_GE(first.at, hello_period + back + half_period - slew) << ms(first.at);
    EXPECT_GE(first.at - pair_at, back + half_period - reader_delay) << ms(first.at - pair_at);
    EXPECT_LE(first.at - pair_at, back + half_period + late) << ms(first.at - pair_at);
    EXPECT_EQ(second.text, hello);
    EXPECT_GE(second.at, hello_period + back + hello_period - slew) << ms(second.at);
    EXPECT_LE(second.at - pair_at, back + hello_period + late) << ms(second.at - pair_at);
    // The "Half Sec" re-armed by the first line falls due with "Hello, World!" again.
    EXPECT_EQ(third.text, half);
    EXPECT_GE(third.at, hello_period + back + hello_period - slew) << ms(third.at);
}

// Set forward by a second or more, the clock is past both references by at least their
// periods: both lines come in the very next pass, "Hello, World!" first, once each, and
// both references hold that one reading.
struct Forward_case : test_support::Named_case {
    std::chrono::milliseconds by;
};

class PollTickerForward : public PollTickerClock,
                          public testing::WithParamInterface<Forward_case> {};

TEST_P(PollTickerForward, BothLinesInTheNextPassHelloFirstThenPeriodsFromThere)
{
    Realtime_clock clock;
    Ticker ticker(clock.environment());
    ASSERT_EQ(ticker.next().text, half);
    // Without the move the next line would come half a second from now.
    const auto jump_at = ticker.now();
    clock.set_offset(GetParam().by);

    std::vector<Line> lines;
    lines.reserve(5);
    for (int i = 0; i < 5; ++i) {
        lines.push_back(ticker.next());
    }
    ticker.stop();

    const std::vector<std::string> expected = {hello, half, half, hello, half};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i]) << "line " << i << " seen at " << ms(lines[i].at);
    }
    EXPECT_LE(lines[0].at - jump_at, at_once) << ms(lines[0].at - jump_at);
    EXPECT_LE(lines[1].at - jump_at, at_once) << ms(lines[1].at - jump_at);
    EXPECT_GE(lines[2].at - jump_at, half_period - slew) << ms(lines[2].at - jump_at);
    EXPECT_LE(lines[2].at - jump_at, half_period + late) << ms(lines[2].at - jump_at);
    for (std::size_t i = 3; i < lines.size(); ++i) {
        EXPECT_GE(lines[i].at - jump_at, hello_period - slew) << ms(lines[i].at - jump_at);
        EXPECT_LE(lines[i].at - jump_at, hello_period + late) << ms(lines[i].at - jump_at);
    }
}

// A second is the least move that makes both due at once; after an hour, still one each.
INSTANTIATE_TEST_SUITE_P(Moves, PollTickerForward,
                         testing::Values(Forward_case{"OneSecond", 1000ms},
                                         Forward_case{"OneHour", 3'600'000ms}),
                         test_support::case_name);

} // namespace
