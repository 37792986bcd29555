// The signals that stop a program from outside, for stop tests by signal.
#pragma once

#include "Cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

// A stop signal as a table's row, named as the system names it ("TERM"), so that it
// combines with other rows: a stop test's row is named program first, then the signal
// (adc_reader_TERM).
struct Stop_signal : Named_case {
    int number;
};

// The stop signals as rows, in the order of stop_signals.
inline std::vector<Stop_signal> stop_signal_rows()
{
    std::vector<Stop_signal> rows;
    std::transform(std::begin(stop_signals), std::end(stop_signals), std::back_inserter(rows),
                   [](int sig) {
                       return Stop_signal{sigabbrev_np(sig), sig};
                   });
    return rows;
}

// A row's name where the row is a signal's number alone: the signal's abbreviation, and
// RTMIN, RTMAX or RTMINplusN for the real-time ones, which have none.
inline std::string signal_name(const testing::TestParamInfo<int>& param)
{
    const int sig = param.param;
    if (sig == SIGRTMAX) {
        return "RTMAX";
    }
    if (sig >= SIGRTMIN && sig < SIGRTMAX) {
        return sig == SIGRTMIN ? "RTMIN" : "RTMINplus" + std::to_string(sig - SIGRTMIN);
    }
    return sigabbrev_np(sig);
}

} // namespace test_support
