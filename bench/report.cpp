/*
 * Reduces repeated measurements to a median and a spread, turns numbers into short text, and
 * prints the result table and a description of the machine. A benchmark passes its samples to
 * summarise, formats the figures, and hands the finished strings to Table::add. spread_text takes
 * the formatting function as an argument, so a row can show its median and its spread in one
 * style. Rows collect in the table until print, which must see them all to size the columns.
 */
#include "report.h"

#include "Files.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace bench {

// Takes a copy because it sorts. An even count averages the two middle values: 1, 2, 4, 10 give 3.
// An empty list returns a default Summary.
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

// Needs at least one value and a share from 0 to 1. The index is rounded down, without
// interpolation: 0.5 of four values gives 1.5, so index 1.
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

// The pattern must take exactly one double; text beyond 63 characters is cut.
std::string format(const char* pattern, double value)
{
    char text[64];
    if (std::snprintf(text, sizeof text, pattern, value) < 0) {
        return "?";
    }
    return text;
}

std::string scaled(double value, const std::string& unit)
{
    const char* prefixes[] = {"", " k", " M", " G"};
    int level = 0;
    // Stops at level 3, the last prefix. 1'234'567 with "/s" is divided twice and becomes "1.23
    // M/s".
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

std::string duration_text(double seconds)
{
    const double magnitude = std::fabs(seconds);
    // Nanoseconds are kept up to 10 us, so 1.2e-6 shows as "1200 ns" and 2.5e-5 as "25.0 us".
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
    // Four decimals would leave small ratios hardly a digit: 0.00012 is shown as 1.20e-04. Zero
    // keeps the plain form.
    if (ratio != 0 && std::fabs(ratio) < 0.001) {
        return format("%.2e", ratio);
    }
    return format("%.4f", ratio);
}

void Table::add(Row row)
{
    // Shows progress on stderr, leaving stdout to the table. It has to come before the move, which
    // takes the strings out of row.
    std::fprintf(stderr, "bench: %s: %s\n", row.figure.c_str(), row.measured.c_str());
    rows_.push_back(std::move(row));
}

void Table::print() const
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
    std::for_each(rows_.begin(), rows_.end(), fit);
    auto print_row = [&](const Row& row) {
        std::printf("| %-*s | %*s | %-*s | %-*s | %*s |\n", static_cast<int>(width[0]),
                    row.figure.c_str(), static_cast<int>(width[1]), row.measured.c_str(),
                    static_cast<int>(width[2]), row.spread.c_str(), static_cast<int>(width[3]),
                    row.reference.c_str(), static_cast<int>(width[4]), row.ratio.c_str());
    };
    print_row(heading);
    // Columns closed by a colon, right-aligned in Markdown, get one dash less, so the rule stays
    // as wide as the rows.
    std::printf("|%s|%s:|%s|%s|%s:|\n", std::string(width[0] + 2, '-').c_str(),
                std::string(width[1] + 1, '-').c_str(), std::string(width[2] + 2, '-').c_str(),
                std::string(width[3] + 2, '-').c_str(), std::string(width[4] + 1, '-').c_str());
    std::for_each(rows_.begin(), rows_.end(), print_row);
}

namespace {

std::string cpu_model()
{
    std::istringstream info(test_support::read_file("/proc/cpuinfo"));
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
            // Skips the colon and the space after it. The first matching line wins.
            return line.substr(line.find(':') + 2);
        }
    }
    return "unknown CPU";
}

} // namespace

void print_machine()
{
    utsname system{};
    uname(&system);
    char date[64];
    const std::time_t now = std::time(nullptr);
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so it is
    // emptied.
    if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now)) == 0) {
        date[0] = '\0';
    }
    std::printf("date:    %s\n", date);
    std::printf("machine: %s, %ld cores online, %s\n", cpu_model().c_str(),
                sysconf(_SC_NPROCESSORS_ONLN), system.machine);
    std::printf("kernel:  %s %s\n", system.sysname, system.release);
    // The kernel's text brings its own newline.
    std::printf("load:    %s", test_support::read_file("/proc/loadavg").c_str());
}

} // namespace bench
