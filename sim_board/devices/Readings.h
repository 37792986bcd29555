// A converter's readings from a file (sim_board_run --readings FILE): one a line, in
// decimal or in hexadecimal after 0x, blanks around it allowed; blank lines and lines that
// start with # skipped. They are answered in order, one per conversion, then from the
// first again, so that a recorded signal loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim_board {

// A file that cannot be read, or a line of it that is no reading from lowest to highest.
struct Bad_readings : std::runtime_error {
    Bad_readings(const std::string& path, std::size_t line, const std::string& why);
    std::string path;
    std::size_t line; // from 1; 0 for the file itself
    std::string why;
};

class Readings {
  public:
    // Throws Bad_readings; a file without a reading is one too.
    static Readings from_file(const std::string& path, std::int64_t lowest, std::int64_t highest);
    explicit Readings(std::vector<std::int64_t> values);

    // The next reading, the first again after the last; called from one thread at a time
    // (the board's, under its lock).
    std::int64_t next();
    const std::vector<std::int64_t>& values() const { return values_; }

  private:
    std::vector<std::int64_t> values_;
    std::size_t next_ = 0;
};

} // namespace sim_board
