// The benchmarks' report: statistics over repeated runs, the texts of their figures, and
// the table the figures go into, printed after a description of the machine.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The median of some runs, with their spread.
struct Summary {
    double median = 0;
    double low = 0;
    double high = 0;
    std::size_t runs = 0;
};

Summary summarise(std::vector<double> values);

// The value below which share (0 to 1) of values lie; values must not be empty.
double percentile(std::vector<double> values, double share);

// value through a printf pattern, such as "%.4f".
std::string format(const char* pattern, double value);

// 3 significant digits with k/M/G, such as "5.12 M/s".
std::string scaled(double value, const std::string& unit);

// A duration in seconds shown in ns, us, ms or s.
std::string duration_text(double seconds);

// "low .. high (N runs)", each shown by show.
std::string spread_text(const Summary& summary, const std::function<std::string(double)>& show);

std::string ratio_text(double ratio);

struct Row {
    std::string figure;
    std::string measured;
    std::string spread;
    std::string reference;
    std::string ratio;
};

class Table {
  public:
    // Says the figure on standard error as soon as it is measured, then keeps it.
    void add(Row row);

    // The table on standard output, as Markdown, its columns aligned.
    void print() const;

  private:
    std::vector<Row> rows_;
};

// Date, processor, kernel and load, on standard output, one line each.
void print_machine();

} // namespace bench
