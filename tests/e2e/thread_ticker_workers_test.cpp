// thread_ticker's two workers over several seconds: each keeps its own period.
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
using test_support::Clock;
using test_support::Line;
using test_support::ms;
using test_support::Outcome;
using test_support::texts::half_sec;
using test_support::texts::hello_world;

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
    auto child = test_support::start(test_support::launch("thread_ticker"));
    std::vector<Line> lines;
    const auto deadline = start + 15s;
    while (test_support::times_of(lines, hello_world).size() <= workers[0].periods ||
           test_support::times_of(lines, half_sec).size() <= workers[1].periods) {
        std::vector<Line> next =
            test_support::read_until(*child, start, std::min(deadline, Clock::now() + 100ms));
        lines.insert(lines.end(), next.begin(), next.end());
        if (Clock::now() >= deadline) {
            break;
        }
    }
    Outcome outcome = test_support::stop(*child, SIGTERM, 10s);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));

    for (const Worker& worker : workers) {
        SCOPED_TRACE(worker.line);
        const std::vector<Clock::duration> times = test_support::times_of(lines, worker.line);
        ASSERT_GT(times.size(), worker.periods) << "lines seen within " << ms(deadline - start);
        const Clock::duration span = times[worker.periods] - times[0];
        const Clock::duration nominal = worker.periods * worker.period;
        EXPECT_GE(span, nominal - reader_lateness) << worker.periods << " periods in " << ms(span);
        EXPECT_LE(span, nominal + reader_lateness) << worker.periods << " periods in " << ms(span);
    }
}

} // namespace
