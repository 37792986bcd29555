// bench_run: measures how close each program of the workbench comes to its limit and
// prints one table. Every figure is set against a limit or against a reference measured
// in the same run, so the ratios hold on a busy machine; each measurement is repeated
// and shown as its median with the spread (lowest to highest) of the runs.
#include "Child.h"
#include "Gpio_board.h"
#include "Settings.h"
#include "Spi_board.h"
#include "Ticker_run.h"
#include "line_clock.h"

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using sim_board::Child;
using sim_board::Launch;
using sim_board::Outcome;
using sim_board::Stdout_to;
using ticker_run::Clock;

const std::string free_spidev = BENCH_FREE_SPIDEV;
const std::string counting_wiringpi = BENCH_COUNTING_WIRINGPI;
const std::string reference_loop = BENCH_REFERENCE_LOOP;
const std::string line_clock = BENCH_LINE_CLOCK;

// Seconds each ticker runs; the lateness is averaged over this long.
long ticker_seconds = 21;

// adc_reader's readings per second on the free device, the yardstick of the simulated board.
double adc_free_rate = 0;

struct Row {
    std::string figure;
    std::string measured;
    std::string spread;
    std::string reference;
    std::string ratio;
};
std::vector<Row> rows;

struct Summary {
    double median = 0;
    double low = 0;
    double high = 0;
    std::size_t runs = 0;
};

Summary summarise(std::vector<double> values)
{
    Summary summary;
    if (values.empty()) {
        return summary;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    summary.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    summary.low = values.front();
    summary.high = values.back();
    summary.runs = n;
    return summary;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

std::string format(const char* pattern, double value)
{
    char text[64];
    if (std::snprintf(text, sizeof text, pattern, value) < 0) {
        return "?";
    }
    return text;
}

// 3 significant digits with k/M/G, such as "5.12 M".
std::string scaled(double value, const std::string& unit)
{
    const char* prefixes[] = {"", " k", " M", " G"};
    int level = 0;
    while (std::fabs(value) >= 1000 && level < 3) {
        value /= 1000;
        ++level;
    }
    const char* pattern = std::fabs(value) >= 100  ? "%.0f"
                          : std::fabs(value) >= 10 ? "%.1f"
                                                   : "%.2f";
    std::string number = format(pattern, value);
    std::string prefix = prefixes[level];
    if (prefix.empty()) {
        return number + (unit.empty() ? "" : " " + unit);
    }
    return number + prefix + unit;
}

// A duration in seconds shown in ns, us, ms or s.
std::string duration_text(double seconds)
{
    const double magnitude = std::fabs(seconds);
    if (magnitude < 1e-5) {
        return format("%.0f ns", seconds * 1e9);
    }
    if (magnitude < 1e-3) {
        return format("%.1f us", seconds * 1e6);
    }
    if (magnitude < 1) {
        return format("%.3f ms", seconds * 1e3);
    }
    return format("%.3f s", seconds);
}

std::string spread_text(const Summary& summary, const std::function<std::string(double)>& show)
{
    return show(summary.low) + " .. " + show(summary.high) + " (" + std::to_string(summary.runs) +
           " runs)";
}

std::string ratio_text(double ratio)
{
    if (ratio != 0 && std::fabs(ratio) < 0.001) {
        return format("%.2e", ratio);
    }
    return format("%.4f", ratio);
}

void add_row(Row row)
{
    std::fprintf(stderr, "bench: %s: %s\n", row.figure.c_str(), row.measured.c_str());
    rows.push_back(std::move(row));
}

void not_built(const std::string& figure, const std::string& program)
{
    add_row(
        {figure, "not built", "", program + " is missing from " + sim_board::program_dir(), ""});
}

bool built(const std::string& program)
{
    return access(sim_board::program_path(program).c_str(), X_OK) == 0;
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t count_lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string scratch_dir;

std::string scratch(const std::string& name)
{
    return scratch_dir + "/" + name;
}

// ---- adc_reader and the reference loop on the device that costs nothing ----

// CPU time of every child reaped so far: a program's own time is the difference across
// its run, which a busy machine does not stretch as it stretches the wall clock.
double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Free_run {
    Outcome outcome;
    double seconds = 0;
    double cpu_seconds = 0; // the program's own, user and system
    std::size_t lines = 0;  // lines that reached a pipe or a terminal
};

// Runs a program on the free device until its transfers'th transfer, optionally under
// a tool, with standard output where asked; a pipe or a terminal is read to the end.
Free_run run_free(const std::string& program, unsigned long transfers, Stdout_to stdout_to,
                  const std::string& stdout_file = "/dev/null", std::vector<std::string> tool = {})
{
    Launch launch;
    launch.program = program;
    launch.tool = std::move(tool);
    launch.environment = {"LD_PRELOAD=" + free_spidev,
                          "FREE_SPIDEV_STOP_AFTER=" + std::to_string(transfers)};
    launch.stdout_to = stdout_to;
    launch.stdout_file = stdout_file;
    Free_run run;
    const double cpu_before = children_cpu_seconds();
    const auto start = Clock::now();
    Child child(launch);
    if (stdout_to == Stdout_to::pipe || stdout_to == Stdout_to::terminal) {
        while (child.read_line(std::chrono::seconds(60))) {
            ++run.lines;
        }
    }
    run.outcome = child.wait(std::chrono::seconds(300));
    run.seconds = seconds_since(start);
    run.cpu_seconds = children_cpu_seconds() - cpu_before;
    if (run.outcome.timed_out) {
        throw std::runtime_error(program + " did not end: " + run.outcome.err);
    }
    return run;
}

// adc_reader spends its first transfer on the configuration write.
unsigned long readings_of(const std::string& program, unsigned long transfers)
{
    return program == reference_loop ? transfers : transfers - 1;
}

std::uint64_t callgrind_instructions(const std::string& program, unsigned long transfers)
{
    const std::string out = scratch("callgrind.out");
    run_free(program, transfers, Stdout_to::file, "/dev/null",
             {"valgrind", "--tool=callgrind", "-q", "--callgrind-out-file=" + out});
    std::istringstream text(sim_board::read_file(out));
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0) {
            return std::stoull(line.substr(line.find(' ') + 1));
        }
    }
    throw std::runtime_error("no instruction count from callgrind for " + program);
}

// Instructions per reading, from the difference of two run lengths so that start-up drops out.
double instructions_per_reading(const std::string& program)
{
    const unsigned long shorter = 10'000;
    const unsigned long longer = 30'000;
    const auto few = static_cast<double>(callgrind_instructions(program, shorter));
    const auto many = static_cast<double>(callgrind_instructions(program, longer));
    return (many - few) / static_cast<double>(longer - shorter);
}

void bench_adc_free()
{
    if (!built("adc_reader")) {
        not_built("adc_reader readings per second, free device", "adc_reader");
        return;
    }
    const std::string adc_reader = sim_board::program_path("adc_reader");

    const int repeats = 3;
    std::vector<double> adc_ir;
    std::vector<double> reference_ir;
    std::vector<double> ir_ratio;
    for (int i = 0; i < repeats; ++i) {
        reference_ir.push_back(instructions_per_reading(reference_loop));
        adc_ir.push_back(instructions_per_reading(adc_reader));
        ir_ratio.push_back(adc_ir.back() / reference_ir.back());
    }
    Summary adc = summarise(adc_ir);
    Summary reference = summarise(reference_ir);
    auto instructions = [](double value) { return format("%.0f", value); };
    add_row({"adc_reader instructions per reading (callgrind)", instructions(adc.median),
             spread_text(adc, instructions), "reference loop " + instructions(reference.median),
             ratio_text(summarise(ir_ratio).median)});

    // Short runs, the two programs in turn, many times: the median of the paired ratios
    // stays put while a busy machine moves both rates.
    const unsigned long transfers = 1'000'000;
    const int timed_repeats = 15;
    std::vector<double> adc_rate;
    std::vector<double> reference_rate;
    std::vector<double> rate_ratio;
    for (int i = 0; i < timed_repeats; ++i) {
        Free_run reference_run = run_free(reference_loop, transfers, Stdout_to::file);
        Free_run adc_run = run_free(adc_reader, transfers, Stdout_to::file);
        reference_rate.push_back(static_cast<double>(readings_of(reference_loop, transfers)) /
                                 reference_run.cpu_seconds);
        adc_rate.push_back(static_cast<double>(readings_of(adc_reader, transfers)) /
                           adc_run.cpu_seconds);
        rate_ratio.push_back(adc_rate.back() / reference_rate.back());
    }
    Summary rate = summarise(adc_rate);
    adc_free_rate = rate.median;
    auto per_second = [](double value) { return scaled(value, "/s"); };
    add_row({"adc_reader readings per CPU second, free device, stdout /dev/null",
             per_second(rate.median), spread_text(rate, per_second),
             "reference loop " + per_second(summarise(reference_rate).median),
             ratio_text(summarise(rate_ratio).median)});

    // Write system calls per reading, counted by strace, with standard output in three places.
    struct Place {
        const char* name;
        Stdout_to stdout_to;
    };
    const Place places[] = {{"a terminal", Stdout_to::terminal},
                            {"a file", Stdout_to::file},
                            {"a pipe", Stdout_to::pipe}};
    const unsigned long traced_transfers = 20'001;
    double terminal_writes = 0;
    for (const Place& place : places) {
        std::vector<double> per_reading;
        for (int i = 0; i < 3; ++i) {
            const std::string log = scratch("strace.log");
            const std::string file = scratch("stdout.txt");
            Free_run run = run_free(adc_reader, traced_transfers, place.stdout_to, file,
                                    {"strace", "-qq", "-e", "trace=write", "-o", log});
            std::size_t readings = place.stdout_to == Stdout_to::file
                                       ? count_lines(sim_board::read_file(file))
                                       : run.lines;
            std::istringstream trace(sim_board::read_file(log));
            std::size_t writes = 0;
            for (std::string line; std::getline(trace, line);) {
                writes += line.rfind("write(1,", 0) == 0 ? 1u : 0u;
            }
            if (readings != traced_transfers - 1) {
                throw std::runtime_error("adc_reader printed " + std::to_string(readings) +
                                         " lines to " + place.name);
            }
            per_reading.push_back(static_cast<double>(writes) / static_cast<double>(readings));
        }
        Summary writes = summarise(per_reading);
        if (place.stdout_to == Stdout_to::terminal) {
            terminal_writes = writes.median;
        }
        auto show = [](double value) { return format("%.4f", value); };
        add_row({std::string("adc_reader write calls per reading, stdout ") + place.name,
                 show(writes.median), spread_text(writes, show),
                 place.stdout_to == Stdout_to::terminal ? "one line, one write: 1"
                                                        : "terminal " + show(terminal_writes),
                 ratio_text(writes.median /
                            (place.stdout_to == Stdout_to::terminal ? 1.0 : terminal_writes))});
    }
}

// ---- adc_reader on the simulated board ----

double sim_board_run_seconds(unsigned long transfers, std::size_t& lines)
{
    sim_board::Spi_board board;
    sim_board::Run_options options;
    options.stop_after_transfers = transfers;
    options.timeout = std::chrono::seconds(300);
    const auto start = Clock::now();
    Outcome outcome = board.run("adc_reader", options);
    const double seconds = seconds_since(start);
    lines = count_lines(outcome.out);
    return seconds;
}

void bench_adc_sim_board()
{
    if (!built("adc_reader")) {
        not_built("adc_reader readings per second, simulated board", "adc_reader");
        return;
    }
    std::vector<double> rates;
    for (int i = 0; i < 3; ++i) {
        std::size_t few_lines = 0;
        std::size_t many_lines = 0;
        const double few = sim_board_run_seconds(1'000, few_lines);
        const double many = sim_board_run_seconds(11'000, many_lines);
        rates.push_back(static_cast<double>(many_lines - few_lines) / (many - few));
    }
    Summary rate = summarise(rates);
    auto per_second = [](double value) { return scaled(value, "/s"); };
    add_row({"adc_reader readings per second, simulated board (umockdev)", per_second(rate.median),
             spread_text(rate, per_second), "free device " + per_second(adc_free_rate),
             ratio_text(rate.median / adc_free_rate)});
}

// ---- led_blink with GPIO calls that only count ----

// Toggles per second, with GPIO calls that only count.
double led_blink_toggles_per_second(std::uint64_t toggles)
{
    const std::string out = scratch("toggles.bin");
    Launch launch;
    launch.program = "led_blink";
    launch.environment = {"LD_PRELOAD=" + counting_wiringpi,
                          "COUNTING_WIRINGPI_TOGGLES=" + std::to_string(toggles),
                          "COUNTING_WIRINGPI_OUT=" + out};
    Child child(launch);
    Outcome outcome = child.wait(std::chrono::seconds(120));
    std::string data = sim_board::read_file(out);
    std::uint64_t head[3] = {};
    if (!outcome.exited || outcome.status != 0 || data.size() != sizeof head) {
        throw std::runtime_error("led_blink with GPIO calls that only count: " + describe(outcome) +
                                 " " + outcome.err);
    }
    std::memcpy(head, data.data(), sizeof head);
    return static_cast<double>(head[0] - 1) / (static_cast<double>(head[2] - head[1]) / 1e9);
}

// Spacing of the toggles in seconds, from the clock readings that the simulated board's
// wiringPi records at each call (its first calls only).
std::vector<double> led_blink_spacing()
{
    sim_board::Gpio_board gpio;
    Launch launch;
    launch.program = "led_blink";
    launch.environment = gpio.environment();
    Child child(launch);
    gpio.wait_for_calls(sim_board::gpio_record_capacity, std::chrono::seconds(20));
    child.send(SIGKILL);
    child.wait(std::chrono::seconds(5));
    std::vector<std::uint64_t> readings;
    for (const sim_board::Gpio_call& call : gpio.calls()) {
        if (call.function == sim_board::Gpio_function::digital_write) {
            readings.push_back(call.realtime_ns);
        }
    }
    if (readings.size() < 100) {
        throw std::runtime_error("led_blink made " + std::to_string(readings.size()) +
                                 " pin writes on the simulated board");
    }
    std::vector<double> spacing;
    for (std::size_t k = 1; k < readings.size(); ++k) {
        spacing.push_back(static_cast<double>(readings[k] - readings[k - 1]) / 1e9);
    }
    return spacing;
}

void bench_led_blink()
{
    if (!built("led_blink")) {
        not_built("led_blink toggles per second", "led_blink");
        return;
    }
    const double bound = 1e9 / 1000; // one toggle per 1000 ns
    std::vector<double> rates;
    rates.reserve(5);
    for (int i = 0; i < 5; ++i) {
        rates.push_back(led_blink_toggles_per_second(1'000'000));
    }
    Summary rate = summarise(rates);
    auto per_second = [](double value) { return scaled(value, "/s"); };
    add_row({"led_blink toggles per second, GPIO that only counts", per_second(rate.median),
             spread_text(rate, per_second), "bound " + per_second(bound),
             ratio_text(rate.median / bound)});

    std::vector<double> medians;
    std::vector<double> p99s;
    for (int i = 0; i < 5; ++i) {
        std::vector<double> spacing = led_blink_spacing();
        medians.push_back(percentile(spacing, 0.5));
        p99s.push_back(percentile(spacing, 0.99));
    }
    for (auto [name, values] :
         {std::pair{"median", &medians}, std::pair{"99th percentile", &p99s}}) {
        Summary spacing = summarise(*values);
        add_row({std::string("led_blink toggle spacing, ") + name + ", simulated board",
                 duration_text(spacing.median), spread_text(spacing, duration_text),
                 "interval 1000 ns", ratio_text(spacing.median / 1e-6)});
    }
}

// ---- the tickers ----

// CPU time of a running process, all its threads, in seconds: the scheduler's own count
// in nanoseconds, finer than the clock ticks of /proc/PID/stat.
double cpu_seconds(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double nanoseconds = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::istringstream fields(sim_board::read_file(task.path().string() + "/schedstat"));
        double on_cpu = 0;
        fields >> on_cpu;
        nanoseconds += on_cpu;
    }
    return nanoseconds / 1e9;
}

void bench_ticker(const std::string& program)
{
    if (!built(program)) {
        not_built(program + " lateness per period", program);
        return;
    }
    // The lines are timed inside the program, as it prints them; the pipe is only drained.
    const std::string clock_file = scratch(program + ".lines");
    const auto start = Clock::now();
    std::unique_ptr<Child> child =
        ticker_run::start(program, {"LD_PRELOAD=" + line_clock, "LINE_CLOCK_OUT=" + clock_file});
    ticker_run::read_until(*child, start, start + std::chrono::seconds(ticker_seconds));
    const double elapsed = seconds_since(start);
    const double cpu = cpu_seconds(child->pid());
    child->send(SIGTERM);
    child->wait(std::chrono::seconds(5));

    // The first entry is the start, taken as the program was loaded.
    struct Line {
        double at; // seconds from the start
        std::string text;
    };
    std::vector<Line> lines;
    const std::string data = sim_board::read_file(clock_file);
    auto record = std::make_unique<Line_clock>();
    std::memcpy(record.get(), data.data(), std::min(data.size(), sizeof(Line_clock)));
    const std::uint64_t taken = std::min(record->count, line_clock_capacity);
    if (taken == 0 || std::strcmp(record->lines[0].text, "start") != 0) {
        throw std::runtime_error("no line clock from " + program);
    }
    for (std::uint64_t k = 1; k < taken; ++k) {
        lines.push_back(
            {static_cast<double>(record->lines[k].realtime_ns - record->lines[0].realtime_ns) / 1e9,
             record->lines[k].text});
    }

    struct Tick {
        const char* text;
        double period;
    };
    for (Tick tick : {Tick{ticker_run::hello_world, 1.0}, Tick{ticker_run::half_sec, 0.5}}) {
        std::vector<double> at;
        for (const Line& line : lines) {
            if (line.text == tick.text) {
                at.push_back(line.at);
            }
        }
        if (at.size() < 3) {
            add_row({program + " lateness per period, \"" + tick.text + "\"", "too few lines",
                     std::to_string(at.size()) + " lines", "", ""});
            continue;
        }
        std::vector<double> lateness;
        for (std::size_t k = 1; k < at.size(); ++k) {
            lateness.push_back(at[k] - at[k - 1] - tick.period);
        }
        // From the first line to the last, so that the start-up drops out.
        const double mean =
            (at.back() - at.front()) / static_cast<double>(at.size() - 1) - tick.period;
        Summary each = summarise(lateness);
        add_row({program + " mean lateness per period, \"" + tick.text + "\"", duration_text(mean),
                 duration_text(each.low) + " .. " + duration_text(each.high) + " (" +
                     std::to_string(lateness.size()) + " periods)",
                 "period " + duration_text(tick.period), ratio_text(mean / tick.period)});
        const double drift = at.back() - static_cast<double>(at.size()) * tick.period;
        add_row({program + " drift of \"" + tick.text + "\" no. " + std::to_string(at.size()),
                 duration_text(drift), "from the start, 1 run",
                 "due at " + duration_text(static_cast<double>(at.size()) * tick.period),
                 ratio_text(drift / (static_cast<double>(at.size()) * tick.period))});
    }
    add_row({program + " CPU time per second of running", format("%.4f s/s", cpu / elapsed),
             format("over %.1f s, 1 run", elapsed), "one core: 1 s/s", ratio_text(cpu / elapsed)});
}

// ---- spi_sender on the free device ----

void bench_spi_sender()
{
    if (!built("spi_sender")) {
        not_built("spi_sender mean cycle time", "spi_sender");
        return;
    }
    // The cycles are timed at the device, transfer to transfer.
    const std::string clock_file = scratch("spi_sender.transfers");
    const unsigned long transfers = 51;
    Launch launch;
    launch.program = "spi_sender";
    launch.environment = {"LD_PRELOAD=" + free_spidev,
                          "FREE_SPIDEV_STOP_AFTER=" + std::to_string(transfers),
                          "FREE_SPIDEV_CLOCK_OUT=" + clock_file};
    launch.stdout_to = Stdout_to::pipe;
    Child child(launch);
    while (child.read_line(std::chrono::seconds(5))) {
    }
    child.wait(std::chrono::seconds(5));
    std::vector<double> at;
    std::istringstream times(sim_board::read_file(clock_file));
    for (std::string line; std::getline(times, line);) {
        at.push_back(static_cast<double>(std::stoull(line)) / 1e9);
    }
    if (at.size() < 3) {
        add_row({"spi_sender mean cycle time, free device", "too few transfers",
                 std::to_string(at.size()) + " transfers", "", ""});
        return;
    }
    std::vector<double> cycles;
    for (std::size_t k = 1; k < at.size(); ++k) {
        cycles.push_back(at[k] - at[k - 1]);
    }
    const double mean = (at.back() - at.front()) / static_cast<double>(at.size() - 1);
    Summary each = summarise(cycles);
    add_row({"spi_sender mean cycle time, free device", duration_text(mean),
             duration_text(each.low) + " .. " + duration_text(each.high) + " (" +
                 std::to_string(cycles.size()) + " cycles)",
             "pause 100 ms", ratio_text(mean / 0.1)});
}

// ---- the machine and the table ----

std::string cpu_model()
{
    std::istringstream info(sim_board::read_file("/proc/cpuinfo"));
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown CPU";
}

void print_machine()
{
    utsname system{};
    uname(&system);
    char date[64];
    const std::time_t now = std::time(nullptr);
    if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now)) == 0) {
        date[0] = '\0';
    }
    std::printf("date:    %s\n", date);
    std::printf("machine: %s, %ld cores online, %s\n", cpu_model().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), system.machine);
    std::printf("kernel:  %s %s\n", system.sysname, system.release);
    std::printf("load:    %s", sim_board::read_file("/proc/loadavg").c_str());
}

void print_table()
{
    const Row heading = {"figure", "measured (median)", "spread (low .. high)",
                         "limit or reference", "ratio"};
    std::size_t width[5] = {};
    auto fit = [&](const Row& row) {
        const std::string* cells[5] = {&row.figure, &row.measured, &row.spread, &row.reference,
                                       &row.ratio};
        for (int i = 0; i < 5; ++i) {
            width[i] = std::max(width[i], cells[i]->size());
        }
    };
    fit(heading);
    std::for_each(rows.begin(), rows.end(), fit);
    auto print = [&](const Row& row) {
        std::printf("| %-*s | %*s | %-*s | %-*s | %*s |\n", static_cast<int>(width[0]),
                    row.figure.c_str(), static_cast<int>(width[1]), row.measured.c_str(),
                    static_cast<int>(width[2]), row.spread.c_str(), static_cast<int>(width[3]),
                    row.reference.c_str(), static_cast<int>(width[4]), row.ratio.c_str());
    };
    print(heading);
    std::printf("|%s|%s:|%s|%s|%s:|\n", std::string(width[0] + 2, '-').c_str(),
                std::string(width[1] + 1, '-').c_str(), std::string(width[2] + 2, '-').c_str(),
                std::string(width[3] + 2, '-').c_str(), std::string(width[4] + 1, '-').c_str());
    std::for_each(rows.begin(), rows.end(), print);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2) {
        ticker_seconds = std::strtol(argv[1], nullptr, 10);
    }
    if (argc > 2 || ticker_seconds < 3) {
        std::fprintf(stderr, "usage: %s [TICKER_SECONDS]  (3 or more, 21 by default)\n", argv[0]);
        return 2;
    }
    char dir[] = "/tmp/workbench_benchXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    scratch_dir = dir;
    int status = 0;
    try {
        bench_adc_free();
        bench_adc_sim_board();
        bench_led_blink();
        bench_ticker("poll_ticker");
        bench_ticker("thread_ticker");
        bench_spi_sender();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench: %s\n", error.what());
        status = 1;
    }
    std::filesystem::remove_all(scratch_dir);
    print_machine();
    std::printf("\n");
    print_table();
    return status;
}
