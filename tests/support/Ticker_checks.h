// Checks shared by the tests of the tickers, on this machine and on a real kernel.
#pragma once

#include "Cases.h"
#include "Child.h"
#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace test_support {

// The lines of a ticker that ran for seconds: "Half Sec" first, nothing but the two lines,
// and about two "Half Sec" for every "Hello, World!". A period only ever runs late, so the
// counts have hard upper bounds, one line per period, and loose lower ones: at least
// least_hellos "Hello, World!".
inline void expect_ticker_lines(const std::vector<std::string>& texts, double seconds,
                                std::size_t least_hellos)
{
    ASSERT_FALSE(texts.empty()) << "no line";
    EXPECT_EQ(texts.front(), test_support::texts::half_sec);
    EXPECT_EQ(test_support::not_ticker_lines(texts), std::vector<std::string>{});
    const std::size_t hellos = test_support::count(texts, test_support::texts::hello_world);
    const std::size_t halves = test_support::count(texts, test_support::texts::half_sec);
    EXPECT_LE(static_cast<double>(hellos), seconds / 1.0);
    EXPECT_LE(static_cast<double>(halves), seconds / 0.5);
    EXPECT_GE(hellos, least_hellos);
    EXPECT_GE(halves + 2, 2 * hellos);
    EXPECT_LE(halves, 2 * hellos + 2);
}

// A run of thread_ticker stopped by SIGTERM, as a row of a table: its environment, how long
// it runs, and what else the row shows of its lines.
struct Stopped_ticker_case : test_support::Named_case {
    std::vector<std::string> environment;
    std::chrono::milliseconds window;
    void (*also)(const test_support::Stopped_run& run);
};

// Runs a row and judges it: whole ticker lines only (neither "Main thread finished." nor
// a module's line, before or after the stop), the end by SIGTERM, nothing on standard
// error; then the row's own check.
inline void expect_stopped_ticker(const Stopped_ticker_case& c)
{
    const test_support::Stopped_run run =
        test_support::run_for("thread_ticker", c.environment, c.window);
    EXPECT_EQ(test_support::not_ticker_lines(run.texts), std::vector<std::string>{});
    EXPECT_EQ(test_support::describe(run.outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(run.outcome.err, "");
    c.also(run);
}

} // namespace test_support
