#include "Ticker_run.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace ticker_run {

std::string with_option(const char* name, const std::string& option)
{
    const char* value = std::getenv(name);
    std::string options = value != nullptr && *value != '\0' ? std::string(value) + ":" : "";
    return std::string(name) + "=" + options + option;
}

sim_board::Launch launch(const std::string& program, std::vector<std::string> environment)
{
    environment.push_back(
        with_option("TSAN_OPTIONS", "halt_on_error=1:exitcode=66:atexit_sleep_ms=0"));
    sim_board::Launch result;
    result.program = program;
    result.environment = environment;
    result.stdout_to = sim_board::Stdout_to::pipe;
    return result;
}

std::unique_ptr<sim_board::Child> start(const std::string& program,
                                        std::vector<std::string> environment)
{
    return std::make_unique<sim_board::Child>(launch(program, std::move(environment)));
}

std::optional<Line> read_line(sim_board::Child& child, Clock::time_point start,
                              std::chrono::milliseconds timeout)
{
    std::optional<std::string> text = child.read_line(timeout);
    if (!text) {
        return std::nullopt;
    }
    return Line{Clock::now() - start, *text};
}

std::vector<Line> read_until(sim_board::Child& child, Clock::time_point start,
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

std::vector<std::string> texts(const std::vector<Line>& lines, const std::string& rest)
{
    std::vector<std::string> result;
    result.reserve(lines.size());
    for (const Line& line : lines) {
        result.push_back(line.text);
    }
    std::istringstream more(rest);
    for (std::string text; std::getline(more, text);) {
        result.push_back(text);
    }
    return result;
}

std::size_t count(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

std::vector<std::string> strangers(const std::vector<std::string>& texts)
{
    std::vector<std::string> result;
    for (const std::string& text : texts) {
        if (text != hello_world && text != half_sec) {
            result.push_back(text);
        }
    }
    return result;
}

} // namespace ticker_run
