// Waiting for something that the program under test does in its own time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// How long a test waits for what a program does by itself, or for its end once it is told
// to stop: generous, so that a loaded machine never fails a test that would pass.
inline constexpr std::chrono::milliseconds end_timeout{30'000};

// Polls predicate every few milliseconds until it holds, for at most timeout. The result
// says, when it does not hold, what was waited for and how long: ASSERT_TRUE(eventually(
// [&] { return ...; }, "the capture holding 3 changes")).
testing::AssertionResult eventually(const std::function<bool()>& predicate, const std::string& what,
                                    std::chrono::milliseconds timeout = end_timeout);

} // namespace test_support
