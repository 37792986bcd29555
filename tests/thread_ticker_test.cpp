// thread_ticker end to end: the real program, its lines read as they come.
#include "Cases.h"
#include "Child.h"
#include "Environment.h"
#include "Settings.h"
#include "Ticker_checks.h"
#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using test_support::Outcome;
using ticker_run::Clock;

std::string whole(const std::vector<std::string>& texts)
{
    std::string text;
    for (const std::string& line : texts) {
        text += line + "\n";
    }
    return text;
}

// A worker's kth line cannot come before k intervals from the start, so the upper bounds
// hold on any machine; load only makes lines late, hence the loose lower bounds.
TEST(ThreadTickerOutput, TwoHalfSecsForEachHelloWorldAndNothingElse)
{
    const auto start = Clock::now();
    auto child = ticker_run::start("thread_ticker");
    const auto window = 4250ms;
    std::vector<ticker_run::Line> lines = ticker_run::read_until(*child, start, start + window);
    child->send(SIGTERM);
    Outcome outcome = child->wait(10s);

    ASSERT_FALSE(lines.empty()) << "no line within " << window.count() << " ms";
    EXPECT_GE(lines[0].at, 400ms) << "first line after " << ticker_run::ms(lines[0].at);

    std::vector<std::string> window_texts = ticker_run::texts(lines);
    SCOPED_TRACE(whole(window_texts));
    e2e_checks::expect_ticker_lines(window_texts, std::chrono::duration<double>(window).count(), 2);

    // Neither "Main thread finished." nor a module's line, before or after the stop.
    EXPECT_EQ(ticker_run::strangers(ticker_run::texts(lines, outcome.out)),
              std::vector<std::string>{});
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, "");
}

struct Creation_failure : test_support::Named_case {
    const char* failing_call;
};

class ThreadTickerCreationFailure : public testing::TestWithParam<Creation_failure> {};

// No waiting on a thread that was never made: one message, status 1, nothing printed.
TEST_P(ThreadTickerCreationFailure, ReportsAndExitsWithStatusOne)
{
    const std::string seam = test_support::seam_path("libfail_pthread_create.so");
    auto child = ticker_run::start(
        "thread_ticker", {sim_board::preload_assignment(seam),
                          std::string("FAIL_PTHREAD_CREATE_AT=") + GetParam().failing_call,
                          test_support::with_option("ASAN_OPTIONS", "verify_asan_link_order=0")});
    Outcome outcome = child->wait(10s);
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.err, "Cannot create thread: Resource temporarily unavailable\n");
    EXPECT_EQ(outcome.out, "");
}

INSTANTIATE_TEST_SUITE_P(, ThreadTickerCreationFailure,
                         testing::Values(Creation_failure{"first_thread", "1"},
                                         Creation_failure{"second_thread", "2"}),
                         test_support::case_name);

} // namespace
