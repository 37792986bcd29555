#include "Vcd.h"

#include <algorithm>
#include <stdexcept>

namespace sim_board {
namespace {

constexpr std::uint64_t second_ns = 1'000'000'000;

// Identifiers of the lines in the dump: printable, one character each.
char identifier(std::size_t line)
{
    return static_cast<char>('a' + line);
}

} // namespace

Vcd_writer::Vcd_writer(std::ostream& out, const std::string& scope, const std::vector<Line>& lines,
                       const std::string& comment)
    : out_(out)
{
    if (lines.empty() || lines.size() > 26) {
        throw std::invalid_argument("a dump holds 1 to 26 lines");
    }
    if (!comment.empty()) {
        out_ << "$comment\n" << comment << "\n$end\n";
    }
    out_ << "$timescale 1 ns $end\n"
         << "$scope module " << scope << " $end\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out_ << "$var wire 1 " << identifier(i) << ' ' << lines[i].name << " $end\n";
    }
    out_ << "$upscope $end\n"
         << "$enddefinitions $end\n"
         << "#0\n"
         << "$dumpvars\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        levels_.push_back(lines[i].initial != 0 ? 1 : 0);
        out_ << levels_.back() << identifier(i) << '\n';
    }
    out_ << "$end\n";
}

void Vcd_writer::set(std::uint64_t at_ns, std::size_t line, int level)
{
    const int bit = level != 0 ? 1 : 0;
    if (levels_.at(line) == bit) {
        return;
    }
    if (at_ns > time_) {
        time_ = at_ns;
        out_ << '#' << time_ << '\n';
    }
    levels_[line] = bit;
    out_ << bit << identifier(line) << '\n';
}

void Vcd_writer::finish(std::uint64_t at_ns)
{
    if (at_ns > time_) {
        time_ = at_ns;
        out_ << '#' << time_ << '\n';
    }
    out_.flush();
}

namespace {

enum Spi_line : std::size_t { cs, sclk, mosi, miso, cs1 };

// The mode bits of linux/spi/spi.h that a capture draws.
constexpr std::uint32_t mode_cpha = 1U << 0;
constexpr std::uint32_t mode_cpol = 1U << 1;
constexpr std::uint32_t mode_cs_high = 1U << 2;

// Offset of the kth clock edge (a half period each) from the start of a frame, rounded
// to the nanosecond; at least 1 ns apart, so that no two edges share a time stamp.
std::uint64_t edge(std::uint64_t k, std::uint32_t speed_hz)
{
    const std::uint64_t twice_speed = 2 * std::uint64_t{speed_hz};
    return std::max(k, (k * second_ns + twice_speed / 2) / twice_speed);
}

int bit_of(const std::vector<std::uint8_t>& bytes, std::size_t bit)
{
    const std::size_t byte = bit / 8;
    if (byte >= bytes.size()) {
        return 0;
    }
    return (bytes[byte] >> (7 - bit % 8)) & 1; // most significant bit first
}

} // namespace

Spi_vcd::Spi_vcd(std::ostream& out, const std::string& comment)
    : vcd_(out, "spi0", {{"cs", 1}, {"sclk", 0}, {"mosi", 0}, {"miso", 0}, {"cs1", 1}}, comment)
{
}

std::uint64_t Spi_vcd::frame(const Spi_frame& frame)
{
    if (frame.speed_hz == 0) {
        throw std::invalid_argument("an SPI frame needs a clock above 0 Hz");
    }
    std::uint64_t start = frame.cs.held_before ? idle_from_ : std::max(frame.at_ns, idle_from_);
    const std::size_t bits = 8 * frame.mosi.size();
    const int idle_clock = (frame.mode & mode_cpol) != 0 ? 1 : 0;
    const int active_cs = (frame.mode & mode_cs_high) != 0 ? 1 : 0;
    const std::size_t select = frame.cs.chip_select == 1 ? cs1 : cs;
    if (idle_clock != clock_level_ || (!frame.cs.held_before && 1 - active_cs != cs_idle_)) {
        // A new clock polarity or chip-select polarity: the lines take their idle levels
        // half a period before the frame, as they do when the mode is set, so that no
        // clock edge comes with chip select.
        vcd_.set(start, sclk, idle_clock);
        vcd_.set(start, select, 1 - active_cs);
        clock_level_ = idle_clock;
        cs_idle_ = 1 - active_cs;
        start += edge(1, frame.speed_hz);
    }
    const bool late_phase = (frame.mode & mode_cpha) != 0;
    auto put_bits = [&](std::uint64_t at, std::size_t bit) {
        vcd_.set(at, mosi, bit_of(frame.mosi, bit));
        vcd_.set(at, miso, bit_of(frame.miso, bit));
    };
    vcd_.set(start, select, active_cs); // nothing, when it is held active already
    if (!late_phase) {
        put_bits(start, 0);
    }
    for (std::size_t k = 0; k < bits; ++k) {
        const std::uint64_t leading = start + edge(2 * k + 1, frame.speed_hz);
        vcd_.set(leading, sclk, 1 - idle_clock);
        if (late_phase) {
            put_bits(leading, k);
        }
        const std::uint64_t trailing = start + edge(2 * k + 2, frame.speed_hz);
        vcd_.set(trailing, sclk, idle_clock);
        if (!late_phase && k + 1 < bits) {
            put_bits(trailing, k + 1);
        }
    }
    const std::uint64_t end = start + edge(2 * bits + 1, frame.speed_hz);
    if (!frame.cs.held_after) {
        vcd_.set(end, select, 1 - active_cs);
    }
    vcd_.set(end, mosi, 0);
    vcd_.set(end, miso, 0);
    idle_from_ = start + edge(2 * bits + 2, frame.speed_hz) + frame.cs.gap_after_ns;
    return start;
}

void Spi_vcd::finish(std::uint64_t at_ns)
{
    vcd_.finish(std::max(at_ns, idle_from_));
}

} // namespace sim_board
