// thread_ticker end to end: the real program, its lines read as they come, stopped by
// SIGTERM alone and with each byte printed alone; a failed thread creation.
#include "Cases.h"
#include "Child.h"
#include "Environment.h"
#include "Settings.h"
#include "Texts.h"
#include "Ticker_checks.h"
#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using test_support::Clock;
using test_support::Outcome;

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
constexpr auto output_window = 4250ms;

void two_half_secs_for_each_hello_world(const test_support::Stopped_run& run)
{
    ASSERT_FALSE(run.lines.empty()) << "no line within " << output_window.count() << " ms";
    EXPECT_GE(run.lines[0].at, 400ms) << "first line after " << test_support::ms(run.lines[0].at);
    std::vector<std::string> window_texts = test_support::line_texts(run.lines);
    SCOPED_TRACE(whole(window_texts));
    test_support::expect_ticker_lines(window_texts,
                                      std::chrono::duration<double>(output_window).count(), 2);
}

// The seam prints each byte of a line alone, through the stream, with a pause after it:
// without print_mutex the two workers' bytes would mix whenever their lines fall due
// together, as they do at every whole second.
constexpr auto byte_pause = 5ms;

// The seam was in the program: the first "Hello, World!" took 14 bytes' pauses to print,
// and the second one's interval began only then.
void each_byte_printed_alone(const test_support::Stopped_run& run)
{
    const std::vector<Clock::duration> hellos =
        test_support::times_of(run.lines, test_support::texts::hello_world);
    ASSERT_GE(hellos.size(), 2u);
    EXPECT_GE(hellos[1], 2000ms + 14 * byte_pause) << test_support::ms(hellos[1]);
}

class ThreadTickerStopped : public testing::TestWithParam<test_support::Stopped_ticker_case> {};

TEST_P(ThreadTickerStopped, OnlyWholeTickerLinesThenTheEndBySigterm)
{
    test_support::expect_stopped_ticker(GetParam());
}

// Run with every core kept busy in thread_ticker_load_test, which runs alone.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreadTickerStopped,
    testing::Values(
        test_support::Stopped_ticker_case{
            "Alone", {}, output_window, two_half_secs_for_each_hello_world},
        test_support::Stopped_ticker_case{
            "EachBytePrintedAlone",
            {sim_board::preload_assignment(test_support::seam_path("libslow_puts.so")),
             "SLOW_PUTS_PAUSE_US=" + std::to_string(std::chrono::microseconds(byte_pause).count()),
             test_support::with_option("ASAN_OPTIONS", "verify_asan_link_order=0")},
            3300ms,
            each_byte_printed_alone}),
    test_support::case_name);

struct Creation_failure : test_support::Named_case {
    const char* failing_call;
};

class ThreadTickerCreationFailure : public testing::TestWithParam<Creation_failure> {};

// No waiting on a thread that was never made: one message, status 1, nothing printed.
TEST_P(ThreadTickerCreationFailure, ReportsAndExitsWithStatusOne)
{
    const std::string seam = test_support::seam_path("libfail_pthread_create.so");
    Outcome outcome = test_support::run(test_support::launch(
        "thread_ticker", {sim_board::preload_assignment(seam),
                          std::string("FAIL_PTHREAD_CREATE_AT=") + GetParam().failing_call,
                          test_support::with_option("ASAN_OPTIONS", "verify_asan_link_order=0")}));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.err, test_support::texts::error_line(test_support::texts::thread_failed,
                                                           std::strerror(EAGAIN)));
    EXPECT_EQ(outcome.out, "");
}

INSTANTIATE_TEST_SUITE_P(, ThreadTickerCreationFailure,
                         testing::Values(Creation_failure{"first_thread", "1"},
                                         Creation_failure{"second_thread", "2"}),
                         test_support::case_name);

} // namespace
