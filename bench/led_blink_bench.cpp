// led_blink with GPIO calls that only count, and on the simulated board's wiringPi.
#include "Child.h"
#include "Files.h"
#include "Gpio_board.h"
#include "Program_board.h"
#include "families.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench {

namespace {

using test_support::Outcome;

// Path of the library to preload, fixed at build time.
const std::string counting_wiringpi = BENCH_COUNTING_WIRINGPI;

// Toggles per second, with GPIO calls that only count.
double toggles_per_second(const Scratch& scratch, std::uint64_t toggles)
{
    const std::string out = scratch.path("toggles.bin");
    Outcome outcome =
        test_support::run(test_support::program_launch(
                              "led_blink", {"LD_PRELOAD=" + counting_wiringpi,
                                            "COUNTING_WIRINGPI_TOGGLES=" + std::to_string(toggles),
                                            "COUNTING_WIRINGPI_OUT=" + out}),
                          std::chrono::seconds(120));
    std::string data = test_support::read_file(out);
    std::uint64_t head[3] = {};
    // Both checks are needed before the numbers are used: the library ends the program with status
    // 3 when it cannot write its results, and the file must hold exactly three 64-bit numbers, 24
    // bytes.
    if (describe(outcome) != test_support::exited_with(0) || data.size() != sizeof head) {
        throw std::runtime_error("led_blink with GPIO calls that only count: " + describe(outcome) +
                                 " " + outcome.err);
    }
    std::memcpy(head, data.data(), sizeof head);
    // N writes enclose N - 1 intervals, and the clock was read at the first and the last write. So
    // 1'000'000 toggles are 999'999 intervals; spread over 0.999999 s they give 1'000'000 per
    // second.
    return static_cast<double>(head[0] - 1) / (static_cast<double>(head[2] - head[1]) / 1e9);
}

// Spacing of the toggles in seconds, from the clock readings that the simulated board's
// wiringPi records at each call (its first calls only).
std::vector<double> toggle_spacing()
{
    // Declared before the child, so that it is destroyed after it and the program does not outlive
    // its board.
    test_support::Gpio_board gpio;
    const std::unique_ptr<test_support::Child> child = test_support::start(
        test_support::on_board(gpio, test_support::program_launch("led_blink")));
    gpio.wait_for_calls(sim_board::gpio_record_capacity, std::chrono::seconds(20));
    // SIGKILL cannot be caught, so the blinker gets no chance to run any closing code. The
    // readings wanted are already in the board's record.
    test_support::stop(*child, SIGKILL, std::chrono::seconds(5));
    std::vector<std::uint64_t> readings;
    for (const sim_board::Gpio_call& call : gpio.calls()) {
        if (call.function == sim_board::Gpio_function::digital_write) {
            readings.push_back(call.realtime_ns);
        }
    }
    // Too few writes would make the 99th percentile meaningless. With 100 readings there are 99
    // spacings, and percentile picks index 97, the second largest.
    if (readings.size() < 100) {
        throw std::runtime_error("led_blink made " + std::to_string(readings.size()) +
                                 " pin writes on the simulated board");
    }
    std::vector<double> spacing;
    // Starts at 1 because each spacing needs the reading before it. Nanoseconds become seconds,
    // the unit duration_text expects.
    for (std::size_t k = 1; k < readings.size(); ++k) {
        spacing.push_back(static_cast<double>(readings[k] - readings[k - 1]) / 1e9);
    }
    return spacing;
}

} // namespace

void bench_led_blink(Table& table, const Scratch& scratch)
{
    const double bound = 1e9 / 1000; // one toggle per 1000 ns
    std::vector<double> rates;
    rates.reserve(5);
    for (int i = 0; i < 5; ++i) {
        rates.push_back(toggles_per_second(scratch, 1'000'000));
    }
    Summary rate = summarise(rates);
    auto per_second = [](double value) { return scaled(value, "/s"); };
    table.add({"led_blink toggles per second, GPIO that only counts", per_second(rate.median),
               spread_text(rate, per_second), "bound " + per_second(bound),
               ratio_text(rate.median / bound)});

    // Each run is first reduced to its own median and 99th percentile, and only these are
    // summarised. The spread in the table is therefore between runs, not between single toggles.
    std::vector<double> medians;
    std::vector<double> p99s;
    for (int i = 0; i < 5; ++i) {
        std::vector<double> spacing = toggle_spacing();
        medians.push_back(percentile(spacing, 0.5));
        p99s.push_back(percentile(spacing, 0.99));
    }
    for (auto [name, values] :
         {std::pair{"median", &medians}, std::pair{"99th percentile", &p99s}}) {
        Summary spacing = summarise(*values);
        // The divisor is the 1000 ns interval in seconds: a spacing of 1.2e-6 gives 1.2. Here a
        // ratio above 1 means slower than the interval, while in the rate row above slower is
        // below 1.
        table.add({std::string("led_blink toggle spacing, ") + name + ", simulated board",
                   duration_text(spacing.median), spread_text(spacing, duration_text),
                   "interval 1000 ns", ratio_text(spacing.median / 1e-6)});
    }
}

} // namespace bench
