// The tickers, their lines timed inside the program as it prints them.
#include "Child.h"
#include "Files.h"
#include "Ticker_run.h"
#include "families.h"
#include "line_clock.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

const std::string line_clock = BENCH_LINE_CLOCK;

// CPU time of a running process, all its threads, in seconds: the scheduler's own count
// in nanoseconds, finer than the clock ticks of /proc/PID/stat.
double cpu_seconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double nanoseconds = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::istringstream fields(test_support::read_file(task.path().string() + "/schedstat"));
        double on_cpu = 0;
        fields >> on_cpu;
        nanoseconds += on_cpu;
    }
    return nanoseconds / 1e9;
}

struct Line {
    double at; // seconds from the start
    std::string text;
};

// The lines that line_clock took in program, from its file; its first entry is the
// start, taken as the program was loaded.
std::vector<Line> timed_lines(const std::string& program, const std::string& clock_file)
{
    const std::string data = test_support::read_file(clock_file);
    auto record = std::make_unique<Line_clock>();
    std::memcpy(record.get(), data.data(), std::min(data.size(), sizeof(Line_clock)));
    const std::uint64_t taken = std::min(record->count, line_clock_capacity);
    if (taken == 0 || std::strcmp(record->lines[0].text, "start") != 0) {
        throw std::runtime_error("no line clock from " + program);
    }
    std::vector<Line> lines;
    for (std::uint64_t k = 1; k < taken; ++k) {
        lines.push_back(
            {static_cast<double>(record->lines[k].realtime_ns - record->lines[0].realtime_ns) / 1e9,
             record->lines[k].text});
    }
    return lines;
}

// Lateness per period and drift of one of the two lines.
void add_tick_rows(Table& table, const std::string& program, const std::vector<Line>& lines,
                   const char* text, double period)
{
    std::vector<double> at;
    for (const Line& line : lines) {
        if (line.text == text) {
            at.push_back(line.at);
        }
    }
    if (at.size() < 3) {
        table.add({program + " lateness per period, \"" + text + "\"", "too few lines",
                   std::to_string(at.size()) + " lines", "", ""});
        return;
    }
    std::vector<double> lateness;
    for (std::size_t k = 1; k < at.size(); ++k) {
        lateness.push_back(at[k] - at[k - 1] - period);
    }
    // From the first line to the last, so that the start-up drops out.
    const double mean = (at.back() - at.front()) / static_cast<double>(at.size() - 1) - period;
    Summary each = summarise(lateness);
    table.add({program + " mean lateness per period, \"" + text + "\"", duration_text(mean),
               duration_text(each.low) + " .. " + duration_text(each.high) + " (" +
                   std::to_string(lateness.size()) + " periods)",
               "period " + duration_text(period), ratio_text(mean / period)});
    const double due = static_cast<double>(at.size()) * period;
    const double drift = at.back() - due;
    table.add({program + " drift of \"" + text + "\" no. " + std::to_string(at.size()),
               duration_text(drift), "from the start, 1 run", "due at " + duration_text(due),
               ratio_text(drift / due)});
}

} // namespace

void bench_ticker(Table& table, const Scratch& scratch, const std::string& program, long seconds)
{
    // The lines are timed inside the program, as it prints them; the pipe is only drained.
    const std::string clock_file = scratch.path(program + ".lines");
    const auto start = Clock::now();
    std::unique_ptr<test_support::Child> child = test_support::start(test_support::launch(
        program, {"LD_PRELOAD=" + line_clock, "LINE_CLOCK_OUT=" + clock_file}));
    test_support::read_until(*child, start, start + std::chrono::seconds(seconds));
    const double elapsed = seconds_since(start);
    const double cpu = cpu_seconds(child->pid());
    test_support::stop(*child, SIGTERM, std::chrono::seconds(5));

    const std::vector<Line> lines = timed_lines(program, clock_file);
    add_tick_rows(table, program, lines, test_support::texts::hello_world, 1.0);
    add_tick_rows(table, program, lines, test_support::texts::half_sec, 0.5);
    table.add({program + " CPU time per second of running", format("%.4f s/s", cpu / elapsed),
               format("over %.1f s, 1 run", elapsed), "one core: 1 s/s",
               ratio_text(cpu / elapsed)});
}

} // namespace bench
