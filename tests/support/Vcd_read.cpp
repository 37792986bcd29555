#include "Vcd_read.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

// The text between a keyword and its $end, words joined by one blank.
std::string until_end(std::istringstream& in)
{
    std::string text;
    std::string word;
    while (in >> word && word != "$end") {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

std::uint64_t number(const std::string& text)
{
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        throw std::runtime_error("not a time stamp: " + text);
    }
    return value;
}

} // namespace

Dump parse(const std::string& text)
{
    Dump dump;
    std::map<std::string, std::string> names; // identifier -> line name
    std::istringstream in(text);
    std::string word;
    std::uint64_t now = 0;
    bool any_time = false;
    while (in >> word) {
        if (word == "$timescale") {
            dump.timescale = until_end(in);
        } else if (word == "$comment") {
            dump.comment = until_end(in);
        } else if (word == "$var") {
            std::string type;
            std::string width;
            std::string id;
            std::string name;
            in >> type >> width >> id >> name;
            until_end(in);
            names[id] = name;
            dump.lines[name];
        } else if (word == "$dumpvars" || word == "$end") {
            continue;
        } else if (word[0] == '$') {
            until_end(in);
        } else if (word[0] == '#') {
            const std::uint64_t at = number(word.substr(1));
            if (any_time && at <= now) {
                dump.in_order = false;
            }
            now = at;
            any_time = true;
            dump.end_ns = std::max(dump.end_ns, at);
        } else {
            auto name = names.find(word.substr(1));
            if (name == names.end() || (word[0] != '0' && word[0] != '1')) {
                throw std::runtime_error("not a one-bit change: " + word);
            }
            dump.lines[name->second].push_back({now, word[0] - '0'});
        }
    }
    return dump;
}

int level_at(const std::vector<Change>& changes, std::uint64_t at_ns)
{
    int level = 0;
    for (const Change& change : changes) {
        if (change.at_ns > at_ns) {
            break;
        }
        level = change.level;
    }
    return level;
}

namespace {

// Levels of one line read forward in time, each change passed once.
class Cursor {
  public:
    explicit Cursor(const std::vector<Change>& changes) : changes_(changes) {}

    int level_at(std::uint64_t at_ns)
    {
        while (next_ < changes_.size() && changes_[next_].at_ns <= at_ns) {
            level_ = changes_[next_++].level;
        }
        return level_;
    }

  private:
    const std::vector<Change>& changes_;
    std::size_t next_ = 0;
    int level_ = 0;
};

} // namespace

std::vector<Spi_frame> spi_frames(const Dump& dump)
{
    const auto& cs = dump.lines.at("cs");
    const auto& sclk = dump.lines.at("sclk");
    Cursor mosi(dump.lines.at("mosi"));
    Cursor miso(dump.lines.at("miso"));
    std::size_t edge = 0;
    std::vector<Spi_frame> frames;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        if (cs[i].level != 0) {
            continue;
        }
        Spi_frame frame{};
        frame.start_ns = cs[i].at_ns;
        frame.end_ns = i + 1 < cs.size() ? cs[i + 1].at_ns : dump.end_ns;
        for (; edge < sclk.size() && sclk[edge].at_ns < frame.end_ns; ++edge) {
            if (sclk[edge].level != 1 || sclk[edge].at_ns <= frame.start_ns) {
                continue;
            }
            const std::size_t bit = frame.rising_ns.size();
            frame.rising_ns.push_back(sclk[edge].at_ns);
            if (bit % 8 == 0) {
                frame.mosi.push_back(0);
                frame.miso.push_back(0);
            }
            const auto shift = static_cast<unsigned>(7 - bit % 8);
            frame.mosi.back() = static_cast<std::uint8_t>(
                frame.mosi.back() | (mosi.level_at(sclk[edge].at_ns) << shift));
            frame.miso.back() = static_cast<std::uint8_t>(
                frame.miso.back() | (miso.level_at(sclk[edge].at_ns) << shift));
        }
        frames.push_back(frame);
    }
    return frames;
}

} // namespace test_support
