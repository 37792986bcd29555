// The signals that stop a program from outside, for stop tests by signal.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

namespace test_support {

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

// A row's name: the signal's abbreviation, and RTMIN, RTMAX or RTMINplusN for the
// real-time ones, which have none.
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
