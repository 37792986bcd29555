#include "Ticker_run.h"

#include "Files.h"
#include "Settings.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace test_support {

test_support::Launch launch(const std::string& program, std::vector<std::string> environment)
{
    environment.push_back(
        test_support::with_option("TSAN_OPTIONS", "halt_on_error=1:exitcode=66:atexit_sleep_ms=0"));
    test_support::Launch result = test_support::program_launch(program, std::move(environment));
    result.stdout_to = test_support::Stdout_to::pipe;
    return result;
}

std::optional<Line> read_line(test_support::Child& child, Clock::time_point start,
                              std::chrono::milliseconds timeout)
{
    std::optional<std::string> text = child.read_line(timeout);
    if (!text) {
        return std::nullopt;
    }
    return Line{Clock::now() - start, *text};
}

std::vector<Line> read_until(test_support::Child& child, Clock::time_point start,
                             Clock::time_point deadline)
{
    std::vector<Line> lines;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return lines;
        }
        std::optional<Line> line = read_line(child, start, left);
        if (!line) {
            return lines; // the deadline passed, or the output ended
        }
        lines.push_back(*line);
    }
}

std::vector<Clock::duration> times_of(const std::vector<Line>& lines, const std::string& text)
{
    std::vector<Clock::duration> times;
    for (const Line& line : lines) {
        if (line.text == text) {
            times.push_back(line.at);
        }
    }
    return times;
}

Stopped_run run_for(const std::string& program, std::vector<std::string> environment,
                    Clock::duration window)
{
    const auto start_time = Clock::now();
    std::unique_ptr<test_support::Child> child =
        test_support::start(launch(program, std::move(environment)));
    Stopped_run stopped;
    stopped.lines = read_until(*child, start_time, start_time + window);
    stopped.outcome = test_support::stop(*child, SIGTERM);
    stopped.texts = line_texts(stopped.lines, stopped.outcome.out);
    return stopped;
}

std::vector<std::string> line_texts(const std::vector<Line>& lines, const std::string& rest)
{
    std::vector<std::string> result(lines.size());
    std::transform(lines.begin(), lines.end(), result.begin(),
                   [](const Line& line) { return line.text; });
    const std::vector<std::string> more = test_support::lines_of(rest);
    result.insert(result.end(), more.begin(), more.end());
    return result;
}

std::string ms(Clock::duration d)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

std::size_t count(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

std::vector<std::string> not_ticker_lines(const std::vector<std::string>& texts)
{
    std::vector<std::string> result;
    std::copy_if(texts.begin(), texts.end(), std::back_inserter(result),
                 [](const std::string& text) { return text != hello_world && text != half_sec; });
    return result;
}

} // namespace test_support
