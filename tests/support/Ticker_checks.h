// Checks shared by the tests of the tickers, on this machine and on a real kernel.
#pragma once

#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e_checks {

// The lines of a ticker that ran for seconds: "Half Sec" first, nothing but the two lines,
// and about two "Half Sec" for every "Hello, World!". A period only ever runs late, so the
// counts have hard upper bounds, one line per period, and loose lower ones: at least
// least_hellos "Hello, World!".
inline void expect_ticker_lines(const std::vector<std::string>& texts, double seconds,
                                std::size_t least_hellos)
{
    ASSERT_FALSE(texts.empty()) << "no line";
    EXPECT_EQ(texts.front(), ticker_run::half_sec);
    EXPECT_EQ(ticker_run::strangers(texts), std::vector<std::string>{});
    const std::size_t hellos = ticker_run::count(texts, ticker_run::hello_world);
    const std::size_t halves = ticker_run::count(texts, ticker_run::half_sec);
    EXPECT_LE(static_cast<double>(hellos), seconds / 1.0);
    EXPECT_LE(static_cast<double>(halves), seconds / 0.5);
    EXPECT_GE(hellos, least_hellos);
    EXPECT_GE(halves + 2, 2 * hellos);
    EXPECT_LE(halves, 2 * hellos + 2);
}

} // namespace e2e_checks
