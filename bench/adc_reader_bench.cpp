// adc_reader and the reference loop on the device that costs nothing, and adc_reader on
// the simulated board.
#include "Child.h"
#include "Files.h"
#include "Settings.h"
#include "Spi_board.h"
#include "Spi_run.h"
#include "families.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

using test_support::Launch;
using test_support::Outcome;
using test_support::Stdout_to;

// Both paths are fixed at build time: free_spidev is a library to preload, reference_loop a
// program to run. The path of reference_loop is also its identity, since readings_of compares
// against it, so hand it on unchanged.
const std::string free_spidev = BENCH_FREE_SPIDEV;
const std::string reference_loop = BENCH_REFERENCE_LOOP;

// CPU time of every child reaped so far: a program's own time is the difference across
// its run, which a busy machine does not stretch as it stretches the wall clock.
double children_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // The kernel splits a time into whole seconds and microseconds: 2 s and 500000 us become 2.5.
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// What one run on the free device gave. With standard output sent to a file, lines stays 0 and the
// caller counts from the file.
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
    // The preloaded device raises SIGTERM inside the program at the wanted transfer, so the run
    // ends by itself and the benchmark never has to time a signal.
    Launch launch = test_support::program_launch(
        program,
        {"LD_PRELOAD=" + free_spidev, "FREE_SPIDEV_STOP_AFTER=" + std::to_string(transfers)});
    launch.tool = std::move(tool);
    launch.stdout_to = stdout_to;
    launch.stdout_file = stdout_file;
    Free_run run;
    // The counter covers the children of the whole process, so no other child may be reaped
    // between this reading and the one after wait(), or its time would be charged to this run.
    const double cpu_before = children_cpu_seconds();
    const auto start = Clock::now();
    const std::unique_ptr<test_support::Child> child = test_support::start(launch);
    // The output has to be drained before waiting for the end: a pipe holds a limited amount, and
    // a program blocked in a write to a full one would not reach its last transfer.
    if (stdout_to == Stdout_to::pipe || stdout_to == Stdout_to::terminal) {
        while (child->read_line(std::chrono::seconds(60))) {
            ++run.lines;
        }
    }
    run.outcome = child->wait(std::chrono::seconds(300));
    run.seconds = seconds_since(start);
    // Taken after wait(), because a child's time enters the counter only once it has been reaped.
    run.cpu_seconds = children_cpu_seconds() - cpu_before;
    // A run cut off by the time limit did not make the number of transfers asked for, and rates
    // worked out from that number would mean nothing.
    if (run.outcome.timed_out) {
        throw std::runtime_error(program + " did not end: " + run.outcome.err);
    }
    return run;
}

// adc_reader spends its first transfer on the configuration write.
unsigned long readings_of(const std::string& program, unsigned long transfers)
{
    // A run of 1'000'000 transfers holds 1'000'000 readings of the reference loop but 999'999 of
    // adc_reader. Any path other than reference_loop is counted as adc_reader.
    return program == reference_loop ? transfers : transfers - 1;
}

// Runs the program under callgrind with its lines going to /dev/null, then takes the total from
// the profile that callgrind writes. Successive runs use the same file name, so the count is read
// before the next run starts.
std::uint64_t callgrind_instructions(const Scratch& scratch, const std::string& program,
                                     unsigned long transfers)
{
    const std::string out = scratch.path("callgrind.out");
    run_free(program, transfers, Stdout_to::file, "/dev/null",
             {"valgrind", "--tool=callgrind", "-q", "--callgrind-out-file=" + out});
    std::istringstream text(test_support::read_file(out));
    for (std::string line; std::getline(text, line);) {
        // Whichever of the two lines comes first is used. The number starts after the first space,
        // so "summary: 123456" gives 123456; stoull stops at the first character that is not a
        // digit, which leaves out further columns.
        if (line.rfind("summary: ", 0) == 0 || line.rfind("totals: ", 0) == 0) {
            return std::stoull(line.substr(line.find(' ') + 1));
        }
    }
    throw std::runtime_error("no instruction count from callgrind for " + program);
}

// Instructions per reading, from the difference of two run lengths so that start-up drops out.
double instructions_per_reading(const Scratch& scratch, const std::string& program)
{
    // The configuration write drops out with the start-up: adc_reader makes 9'999 and 29'999
    // readings in the two runs, the reference loop 10'000 and 30'000, and the difference is 20'000
    // for both. That is why the division needs no call to readings_of.
    const unsigned long shorter = 10'000;
    const unsigned long longer = 30'000;
    const auto few = static_cast<double>(callgrind_instructions(scratch, program, shorter));
    const auto many = static_cast<double>(callgrind_instructions(scratch, program, longer));
    return (many - few) / static_cast<double>(longer - shorter);
}

// Measures the reference loop and adc_reader in turn and keeps one ratio per pair. The row shows
// the median of those ratios, which need not equal the ratio of the two medians shown beside it.
void bench_instructions(Table& table, const Scratch& scratch, const std::string& adc_reader)
{
    const int repeats = 3;
    std::vector<double> adc_ir;
    std::vector<double> reference_ir;
    std::vector<double> ir_ratio;
    for (int i = 0; i < repeats; ++i) {
        reference_ir.push_back(instructions_per_reading(scratch, reference_loop));
        adc_ir.push_back(instructions_per_reading(scratch, adc_reader));
        ir_ratio.push_back(adc_ir.back() / reference_ir.back());
    }
    Summary adc = summarise(adc_ir);
    Summary reference = summarise(reference_ir);
    auto instructions = [](double value) { return format("%.0f", value); };
    table.add({"adc_reader instructions per reading (callgrind)", instructions(adc.median),
               spread_text(adc, instructions), "reference loop " + instructions(reference.median),
               ratio_text(summarise(ir_ratio).median)});
}

// Short runs, the two programs in turn, many times: the median of the paired ratios
// stays put while a busy machine moves both rates. Returns adc_reader's median rate.
double bench_rate(Table& table, const std::string& adc_reader)
{
    const unsigned long transfers = 1'000'000;
    const int timed_repeats = 15;
    std::vector<double> adc_rate;
    std::vector<double> reference_rate;
    std::vector<double> rate_ratio;
    for (int i = 0; i < timed_repeats; ++i) {
        // No file is named, so run_free's default applies and the lines go to /dev/null:
        // formatting them and the write calls are paid for, storing them is not.
        Free_run reference_run = run_free(reference_loop, transfers, Stdout_to::file);
        Free_run adc_run = run_free(adc_reader, transfers, Stdout_to::file);
        // Divided by the CPU time and not by the elapsed time in seconds, so that waiting for a
        // processor does not lower the rate. Each program is credited with its own number of
        // readings.
        reference_rate.push_back(static_cast<double>(readings_of(reference_loop, transfers)) /
                                 reference_run.cpu_seconds);
        adc_rate.push_back(static_cast<double>(readings_of(adc_reader, transfers)) /
                           adc_run.cpu_seconds);
        rate_ratio.push_back(adc_rate.back() / reference_rate.back());
    }
    Summary rate = summarise(adc_rate);
    auto per_second = [](double value) { return scaled(value, "/s"); };
    table.add({"adc_reader readings per CPU second, free device, stdout /dev/null",
               per_second(rate.median), spread_text(rate, per_second),
               "reference loop " + per_second(summarise(reference_rate).median),
               ratio_text(summarise(rate_ratio).median)});
    return rate.median;
}

// Write system calls per reading, counted by strace, with standard output in three places.
void bench_writes(Table& table, const Scratch& scratch, const std::string& adc_reader)
{
    struct Place {
        const char* name;
        Stdout_to stdout_to;
    };
    // The terminal has to stay first: its median is the divisor of the two rows after it, and
    // terminal_writes is still 0 until its turn has passed.
    const Place places[] = {{"a terminal", Stdout_to::terminal},
                            {"a file", Stdout_to::file},
                            {"a pipe", Stdout_to::pipe}};
    // One configuration write and 20'000 readings.
    const unsigned long traced_transfers = 20'001;
    double terminal_writes = 0;
    for (const Place& place : places) {
        std::vector<double> per_reading;
        for (int i = 0; i < 3; ++i) {
            const std::string log = scratch.path("strace.log");
            const std::string file = scratch.path("stdout.txt");
            Free_run run = run_free(adc_reader, traced_transfers, place.stdout_to, file,
                                    {"strace", "-qq", "-e", "trace=write", "-o", log});
            // run_free counts lines only for a pipe or a terminal; for a file they are counted
            // afterwards from what the program left in it.
            std::size_t readings = place.stdout_to == Stdout_to::file
                                       ? test_support::line_count(test_support::read_file(file))
                                       : run.lines;
            std::istringstream trace(test_support::read_file(log));
            std::size_t writes = 0;
            for (std::string line; std::getline(trace, line);) {
                // Only calls on descriptor 1 count. The comma belongs to the match: without it
                // "write(10," would be taken for standard output too.
                writes += line.rfind("write(1,", 0) == 0 ? 1u : 0u;
            }
            // The run must have printed exactly 20'000 lines. Any other number means that output
            // was lost or the run ended early, and the calls per reading would be wrong without a
            // sign of it.
            if (readings != traced_transfers - 1) {
                throw std::runtime_error("adc_reader printed " + std::to_string(readings) +
                                         " lines to " + place.name);
            }
            per_reading.push_back(static_cast<double>(writes) / static_cast<double>(readings));
        }
        Summary writes = summarise(per_reading);
        const bool terminal = place.stdout_to == Stdout_to::terminal;
        if (terminal) {
            terminal_writes = writes.median;
        }
        auto show = [](double value) { return format("%.4f", value); };
        // The terminal is held against one write per line, the file and the pipe against the
        // terminal's median. With 20'000 writes for 20'000 lines the terminal shows 1.0000; a
        // ratio below 1 in the other rows shows how far lines are grouped into blocks.
        table.add({std::string("adc_reader write calls per reading, stdout ") + place.name,
                   show(writes.median), spread_text(writes, show),
                   terminal ? "one line, one write: 1" : "terminal " + show(terminal_writes),
                   ratio_text(writes.median / (terminal ? 1.0 : terminal_writes))});
    }
}

// Returns the wall time of one whole run, start-up included, and stores the number of printed
// lines in lines. The clock starts once the board exists, so building the board is not timed. The
// caller removes the start-up by comparing two lengths.
double sim_board_run_seconds(unsigned long transfers, std::size_t& lines)
{
    sim_board::Spi_board board;
    test_support::Run_options options;
    options.stop_after_transfers = transfers;
    const auto start = Clock::now();
    Outcome outcome = test_support::run(board, test_support::program_launch("adc_reader"), options,
                                        std::chrono::seconds(300));
    const double seconds = seconds_since(start);
    lines = test_support::line_count(outcome.out);
    return seconds;
}

} // namespace

// Looks the path up once, because run_free and readings_of both work on the path and not on the
// bare name. The rate comes from the middle measurement and is kept until the write calls have
// been counted.
double bench_adc_reader_free(Table& table, const Scratch& scratch)
{
    const std::string adc_reader = test_support::program_path("adc_reader");
    bench_instructions(table, scratch, adc_reader);
    const double rate = bench_rate(table, adc_reader);
    bench_writes(table, scratch, adc_reader);
    return rate;
}

// Needs the rate returned by bench_adc_reader_free, so that one has to run first. The rate
// measured here is per second of wall time, whereas free_rate is per second of CPU time.
void bench_adc_reader_sim_board(Table& table, double free_rate)
{
    std::vector<double> rates;
    for (int i = 0; i < 3; ++i) {
        std::size_t few_lines = 0;
        std::size_t many_lines = 0;
        const double few = sim_board_run_seconds(1'000, few_lines);
        const double many = sim_board_run_seconds(11'000, many_lines);
        // Start-up is in both runs and cancels out. The runs differ by 10'000 transfers, so if the
        // long one takes 2 s more, the rate is 5'000 readings per second.
        rates.push_back(static_cast<double>(many_lines - few_lines) / (many - few));
    }
    Summary rate = summarise(rates);
    auto per_second = [](double value) { return scaled(value, "/s"); };
    table.add({"adc_reader readings per second, simulated board (umockdev)",
               per_second(rate.median), spread_text(rate, per_second),
               "free device " + per_second(free_rate), ratio_text(rate.median / free_rate)});
}

} // namespace bench
