// spi_sender on the device that costs nothing, its cycles timed at the device.
#include "Child.h"
#include "Files.h"
#include "families.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

namespace {
const std::string free_spidev = BENCH_FREE_SPIDEV;
}

void bench_spi_sender(Table& table, const Scratch& scratch)
{
    // The cycles are timed at the device, transfer to transfer.
    const std::string clock_file = scratch.path("spi_sender.transfers");
    const unsigned long transfers = 51;
    test_support::Launch launch = test_support::program_launch(
        "spi_sender",
        {"LD_PRELOAD=" + free_spidev, "FREE_SPIDEV_STOP_AFTER=" + std::to_string(transfers),
         "FREE_SPIDEV_CLOCK_OUT=" + clock_file});
    launch.stdout_to = test_support::Stdout_to::pipe;
    const std::unique_ptr<test_support::Child> child = test_support::start(launch);
    while (child->read_line(std::chrono::seconds(5))) {
    }
    child->wait(std::chrono::seconds(5));
    std::vector<double> at;
    std::istringstream times(test_support::read_file(clock_file));
    for (std::string line; std::getline(times, line);) {
        at.push_back(static_cast<double>(std::stoull(line)) / 1e9);
    }
    if (at.size() < 3) {
        table.add({"spi_sender mean cycle time, free device", "too few transfers",
                   std::to_string(at.size()) + " transfers", "", ""});
        return;
    }
    std::vector<double> cycles;
    for (std::size_t k = 1; k < at.size(); ++k) {
        cycles.push_back(at[k] - at[k - 1]);
    }
    const double mean = (at.back() - at.front()) / static_cast<double>(at.size() - 1);
    Summary each = summarise(cycles);
    table.add({"spi_sender mean cycle time, free device", duration_text(mean),
               duration_text(each.low) + " .. " + duration_text(each.high) + " (" +
                   std::to_string(cycles.size()) + " cycles)",
               "pause 100 ms", ratio_text(mean / 0.1)});
}

} // namespace bench
