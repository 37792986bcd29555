// poll_ticker on a realtime clock that a seam holds still and moves in steps: which lines
// come depends on the readings alone, never on the machine's speed, so a line that falls
// due exactly one period after its reference shows whether it is written then.
#include "Cases.h"
#include "Child.h"
#include "Environment.h"
#include "Settings.h"
#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t second_ns = 1'000'000'000;
constexpr std::int64_t half_ns = 500'000'000;
// 2026-01-01 00:00:00 UTC: a whole second, so that the fields of every step are plain.
constexpr std::int64_t held_at = 1'767'225'600 * second_ns;

struct Step_case : test_support::Named_case {
    std::vector<std::int64_t> steps; // after held_at, in nanoseconds
    std::vector<std::string> lines;  // all that comes, in order
};

const std::string hello = test_support::texts::hello_world;
const std::string half = test_support::texts::half_sec;

class PollTickerHeldClock : public testing::TestWithParam<Step_case> {};

TEST_P(PollTickerHeldClock, ALineComesAtTheFirstReadingAFullPeriodPastItsReference)
{
    const Step_case& c = GetParam();
    std::string steps = std::to_string(held_at); // both references are read at this
    for (std::int64_t step : c.steps) {
        steps += " " + std::to_string(held_at + step);
    }
    auto child = test_support::start(test_support::launch(
        "poll_ticker", {sim_board::preload_assignment(test_support::seam_path("libheld_clock.so")),
                        "HELD_CLOCK_STEPS=" + steps,
                        test_support::with_option("ASAN_OPTIONS", "verify_asan_link_order=0")}));
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        std::optional<std::string> line = child->read_line(10s);
        if (!line) {
            break;
        }
        lines.push_back(*line);
    }
    // The clock stays at the last step: nothing more is due.
    std::optional<std::string> more = child->read_line(500ms);
    test_support::Outcome outcome = test_support::stop(*child, SIGTERM, 10s);

    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(more, std::nullopt);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PollTickerHeldClock,
    testing::Values(
        // One nanosecond short of each period writes nothing; the period itself writes.
        Step_case{
            "ExactPeriods", {half_ns - 1, half_ns, second_ns - 1, second_ns}, {half, hello, half}},
        // Both due in the same reading: "Hello, World!" first; each re-armed to that reading.
        Step_case{"BothDueTogether",
                  {second_ns, second_ns + half_ns - 1, second_ns + half_ns, 2 * second_ns},
                  {hello, half, half, hello, half}}),
    test_support::case_name);

} // namespace
