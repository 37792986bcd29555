#include "Sigrok.h"

#include "Child.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

using namespace std::chrono_literals;

// Stretches without a change longer than this are shortened when only bytes and clock
// periods matter: well above the slowest half period of the workbench (1 us at 500 kHz).
constexpr const char* shortened_idle = "compress=10000";

std::string program()
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/sigrok-cli";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// A time stamp of the JSON trace: microseconds with six decimals, taken exactly.
std::uint64_t nanoseconds(const std::string& microseconds)
{
    const std::size_t point = microseconds.find('.');
    std::string digits = microseconds.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : microseconds.substr(point + 1);
    fraction.resize(3, '0');
    digits += fraction;
    std::uint64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

std::vector<std::uint8_t> hex_bytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
        if (error != std::errc{} || end != word.data() + word.size() || value > 0xFF) {
            throw std::runtime_error("sigrok printed a byte that is none: " + word);
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

} // namespace

std::string missing()
{
    return program().empty() ? "sigrok-cli is not installed (Debian: sigrok-cli)" : "";
}

std::vector<Annotation> decode(const std::string& vcd_path, const std::string& input_options,
                               const std::string& decoder, const std::string& annotations)
{
    const std::string input = input_options.empty() ? "vcd" : "vcd:" + input_options;
    const std::string shown = decoder.substr(0, decoder.find(':')) + "=" + annotations;
    const test_support::Outcome outcome = test_support::run(
        test_support::native_launch(program(), {"-I", input, "-i", vcd_path, "-P", decoder, "-A",
                                                shown, "--protocol-decoder-jsontrace"}),
        120s);
    if (test_support::describe(outcome) != test_support::exited_with(0) || outcome.out.empty()) {
        throw std::runtime_error("sigrok-cli: " + test_support::describe(outcome) + ": " +
                                 outcome.err);
    }

    // {"ph": "B", "ts": 1.000000, "pid": "spi-1", "tid": "MOSI transfer", "name": "B5 00"}
    static const std::regex event(
        R"re(\{"ph": "([BE])", "ts": ([0-9.]+), "pid": "[^"]*", "tid": "([^"]*)", "name": "([^"]*)"\})re");
    std::vector<Annotation> result;
    std::istringstream lines(outcome.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!std::regex_search(line, match, event)) {
            continue;
        }
        if (match[1] == "B") {
            result.push_back({match[3], nanoseconds(match[2]), 0, match[4]});
            continue;
        }
        // The end of the latest annotation still open on the same row.
        auto open = std::find_if(result.rbegin(), result.rend(), [&](const Annotation& a) {
            return a.row == match[3] && a.end_ns == 0;
        });
        if (open == result.rend()) {
            throw std::runtime_error("sigrok ended an annotation it never began: " + line);
        }
        open->end_ns = nanoseconds(match[2]);
    }
    return result;
}

std::vector<Spi_transfer> spi_transfers(const std::string& vcd_path)
{
    std::vector<Spi_transfer> transfers;
    // Both directions of a frame share its span; each direction is its own row.
    std::vector<Annotation> found =
        decode(vcd_path, shortened_idle, spi_decoder, "mosi-transfer:miso-transfer");
    std::uint64_t last_start = 0;
    for (const Annotation& a : found) {
        if (transfers.empty() || a.start_ns != last_start) {
            transfers.emplace_back();
            last_start = a.start_ns;
        }
        (a.row == "MOSI transfer" ? transfers.back().mosi : transfers.back().miso) =
            hex_bytes(a.text);
    }
    return transfers;
}

std::vector<std::uint64_t> spi_bit_periods(const std::string& vcd_path)
{
    const std::vector<Annotation> bits = decode(vcd_path, shortened_idle, spi_decoder, "mosi-bits");
    std::vector<std::uint64_t> periods(bits.size());
    std::transform(bits.begin(), bits.end(), periods.begin(),
                   [](const Annotation& a) { return a.end_ns - a.start_ns; });
    return periods;
}

std::vector<std::uint64_t> edges(const std::string& vcd_path, const std::string& line,
                                 const std::string& edge)
{
    // The timing decoder spans each edge to the next one of the same kind.
    std::string decoder = "timing:data=" + line;
    decoder += ":edge=" + edge;
    std::vector<std::uint64_t> times;
    for (const Annotation& a : decode(vcd_path, "", decoder, "time")) {
        if (times.empty() || times.back() != a.start_ns) {
            times.push_back(a.start_ns);
        }
        times.push_back(a.end_ns);
    }
    return times;
}

} // namespace test_support
