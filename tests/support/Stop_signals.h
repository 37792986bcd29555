// The signals that stop a program from outside, for stop tests by signal.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

namespace e2e_checks {

constexpr int stop_signals[] = {SIGTERM, SIGINT, SIGHUP};

inline std::string signal_name(const testing::TestParamInfo<int>& param)
{
    return sigabbrev_np(param.param);
}

} // namespace e2e_checks
