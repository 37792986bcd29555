// A ticker program run with its output on a pipe, and what it printed, line by line.
#pragma once

#include "Child.h"
#include "Program_lines.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using Clock = std::chrono::steady_clock;

using test_support::texts::half_sec;
using test_support::texts::hello_world;

// A ticker's program_launch, its standard output on a pipe. A ThreadSanitizer report ends
// it at once with status 66, which no test takes for a stop from outside; an exit is not
// held back by ThreadSanitizer's pause of a second, which would let a worker print.
test_support::Launch launch(const std::string& program, std::vector<std::string> environment = {});

struct Line {
    Clock::duration at; // when it was read, from the start
    std::string text;
};

// The next line from child, with its time from start; nothing when none came within
// the timeout or the output ended.
std::optional<Line> read_line(test_support::Child& child, Clock::time_point start,
                              std::chrono::milliseconds timeout);

// Lines read from child until deadline, each with its time from start.
std::vector<Line> read_until(test_support::Child& child, Clock::time_point start,
                             Clock::time_point deadline);

// When each of the lines with this text was read.
std::vector<Clock::duration> times_of(const std::vector<Line>& lines, const std::string& text);

// One run of a ticker stopped by SIGTERM: its lines read until the stop, and how it ended.
struct Stopped_run {
    std::vector<Line> lines;        // each with its time from just before the start
    test_support::Outcome outcome;  // with what it printed after the stop
    std::vector<std::string> texts; // every line it printed, those after the stop included
};

// Starts program with environment, reads its lines for `window` from its start, then
// stops it with SIGTERM and waits for its end.
Stopped_run run_for(const std::string& program, std::vector<std::string> environment,
                    Clock::duration window);

// The texts of lines, and of any whole lines left in rest (output read after the end).
std::vector<std::string> line_texts(const std::vector<Line>& lines, const std::string& rest = "");

std::size_t count(const std::vector<std::string>& texts, const std::string& text);

// A duration as the tests' messages give it: "1234 ms".
std::string ms(Clock::duration d);

// Every text that is neither of the two ticker lines.
std::vector<std::string> not_ticker_lines(const std::vector<std::string>& texts);

} // namespace test_support
