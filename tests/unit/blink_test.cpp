// The blinker's toggle rule, fed clock readings chosen here, with digitalWrite
// replaced by a recorder; and its clock against the system's.
#include "Blink.h"
#include "Cases.h"
#include "clock_ns.h"

#include <wiringPi.h>

#include <gtest/gtest.h>

#include <ctime>
#include <utility>
#include <vector>

namespace {
std::vector<std::pair<int, int>> writes; // (pin, level), in order
}

void digitalWrite(int pin, int value)
{
    writes.emplace_back(pin, value);
}

namespace {

struct Rule_case : test_support::Named_case {
    std::uint64_t prev_nano; // Prev_nano before the first reading
    int led_state;           // ledState before the first reading
    std::vector<std::uint64_t> readings;
    std::vector<int> levels;      // the levels written to pin 8, in order
    std::uint64_t last_prev_nano; // Prev_nano after the last reading
};

class BlinkRule : public testing::TestWithParam<Rule_case> {};

TEST_P(BlinkRule, WritesExactlyTheDueToggles)
{
    const Rule_case& c = GetParam();
    Prev_nano = c.prev_nano;
    ledState = c.led_state;
    writes.clear();
    for (std::uint64_t reading : c.readings) {
        toggle_when_due(reading);
    }
    std::vector<std::pair<int, int>> expected;
    for (int level : c.levels) {
        expected.emplace_back(8, level);
    }
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(Prev_nano, c.last_prev_nano);
    EXPECT_EQ(ledState, c.levels.empty() ? c.led_state : c.levels.back());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlinkRule,
    testing::Values(
        Rule_case{"FirstReadingOf1000TogglesAtOnceToHigh", 0, 0, {1000}, {1}, 1000},
        Rule_case{"FirstReadingFarOnTogglesAtOnceToHigh", 0, 0, {999'999'999}, {1}, 999'999'999},
        Rule_case{"FirstReadingBelow1000WritesNothing", 0, 0, {0, 1, 999}, {}, 0},
        Rule_case{"ReadingsLessThan1000ApartWriteNothing",
                  5000,
                  1,
                  {5000, 5001, 5500, 5998, 5999},
                  {},
                  5000},
        Rule_case{"999ApartNothing1000ApartWrites", 5000, 1, {5999, 6000, 6999}, {0}, 6000},
        Rule_case{"EachToggleRestartsTheInterval",
                  0,
                  0,
                  {1000, 1999, 2000, 2500, 3000, 3999, 4001},
                  {1, 0, 1, 0},
                  4001},
        Rule_case{"AlternatesOneZeroStartingWithOne",
                  0,
                  0,
                  {1000, 2000, 3000, 4000, 5000, 6000},
                  {1, 0, 1, 0, 1, 0},
                  6000},
        Rule_case{"ReadingInANewSecondTogglesAtOnce", 999'999'500, 1, {999'999'900, 200}, {0}, 200},
        Rule_case{"ReadingJustBelowPrevNanoTogglesAtOnce", 700'000, 0, {699'999}, {1}, 699'999},
        Rule_case{"SameReadingAgainWritesNothing", 700'000, 0, {700'000, 700'000}, {}, 700'000},
        Rule_case{"AnyLevelButZeroFlipsToZero", 0, 7, {1000}, {0}, 1000}),
    test_support::case_name);

std::uint64_t realtime_field()
{
    return clock_ns() % 1'000'000'000u;
}

TEST(BlinkClock, IsTheNanosecondsFieldOfTheRealtimeClock)
{
    // Bracketed by two readings of the realtime clock within one second.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t before = realtime_field();
        std::uint64_t reading = get_time_nano_sec();
        std::uint64_t after = realtime_field();
        if (after < before) {
            continue; // a new second began in between
        }
        EXPECT_LE(before, reading);
        EXPECT_LE(reading, after);
        EXPECT_LT(reading, 1'000'000'000u);
        return;
    }
    FAIL() << "the realtime clock began a new second on every attempt";
}

} // namespace
