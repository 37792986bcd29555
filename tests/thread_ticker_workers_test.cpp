// thread_ticker's two workers over several seconds: each keeps its own period, and
// print_mutex keeps their lines whole even when a line takes long to print.
#include "Child.h"
#include "Environment.h"
#include "Settings.h"
#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::Outcome;
using ticker_run::Clock;
using ticker_run::half_sec;
using ticker_run::hello_world;
using ticker_run::Line;
using ticker_run::ms;

// When each line with this text was seen.
std::vector<Clock::duration> times_of(const std::vector<Line>& lines, const std::string& text)
{
    std::vector<Clock::duration> times;
    for (const Line& line : lines) {
        if (line.text == text) {
            times.push_back(line.at);
        }
    }
    return times;
}

struct Worker {
    const char* line;
    std::chrono::milliseconds period;
    std::size_t periods; // measured from the worker's first line
};

// A worker sleeps its interval after each line, so its nth line after the first comes n
// intervals later, plus the microseconds that n lines took to print. Over many periods a
// period off by a tenth adds up to far more than a late reader can hide or fake.
TEST(ThreadTickerPeriods, EachWorkerKeepsItsPeriodOverManyPeriods)
{
    const Worker workers[] = {{hello_world, 1000ms, 8}, {half_sec, 500ms, 17}};
    // How much the time between two lines, as seen here, may differ from the time between
    // their writes: the reader may be late on either, by far more on a loaded machine than
    // the few milliseconds it usually takes.
    constexpr auto reader_lateness = 400ms;

    const auto start = Clock::now();
    auto child = ticker_run::start("thread_ticker");
    std::vector<Line> lines;
    const auto deadline = start + 15s;
    while (times_of(lines, hello_world).size() <= workers[0].periods ||
           times_of(lines, half_sec).size() <= workers[1].periods) {
        std::vector<Line> next =
            ticker_run::read_until(*child, start, std::min(deadline, Clock::now() + 100ms));
        lines.insert(lines.end(), next.begin(), next.end());
        if (Clock::now() >= deadline) {
            break;
        }
    }
    child->send(SIGTERM);
    Outcome outcome = child->wait(10s);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));

    for (const Worker& worker : workers) {
        SCOPED_TRACE(worker.line);
        const std::vector<Clock::duration> times = times_of(lines, worker.line);
        ASSERT_GT(times.size(), worker.periods) << "lines seen within " << ms(deadline - start);
        const Clock::duration span = times[worker.periods] - times[0];
        const Clock::duration nominal = worker.periods * worker.period;
        EXPECT_GE(span, nominal - reader_lateness) << worker.periods << " periods in " << ms(span);
        EXPECT_LE(span, nominal + reader_lateness) << worker.periods << " periods in " << ms(span);
    }
}

// The seam prints each byte of a line alone, through the stream, with a pause after it:
// without print_mutex the two workers' bytes would mix whenever their lines fall due
// together, as they do at every whole second.
TEST(ThreadTickerLock, LinesStayWholeWhenEachByteIsPrintedAlone)
{
    constexpr auto byte_pause = 5ms;
    const auto start = Clock::now();
    auto child = ticker_run::start(
        "thread_ticker",
        {sim_board::preload_assignment(test_support::seam_path("libslow_puts.so")),
         "SLOW_PUTS_PAUSE_US=" + std::to_string(std::chrono::microseconds(byte_pause).count()),
         test_support::with_option("ASAN_OPTIONS", "verify_asan_link_order=0")});
    std::vector<Line> lines = ticker_run::read_until(*child, start, start + 3300ms);
    child->send(SIGTERM);
    Outcome outcome = child->wait(10s);

    const std::vector<std::string> texts = ticker_run::texts(lines, outcome.out);
    EXPECT_EQ(ticker_run::strangers(texts), std::vector<std::string>{});
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, "");
    // The seam was in the program: the first "Hello, World!" took 14 bytes' pauses to
    // print, and the second one's interval began only then.
    const std::vector<Clock::duration> hellos = times_of(lines, hello_world);
    ASSERT_GE(hellos.size(), 2u);
    EXPECT_GE(hellos[1], 2000ms + 14 * byte_pause) << ms(hellos[1]);
}

} // namespace
