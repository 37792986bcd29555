// The realtime clock that a program sees on the simulated board: this machine's clock
// plus an offset that a test moves while the program runs, so that the program's clock
// can be set back or forward without touching the machine's own. It works through
// libfaketime's preload library, which re-reads the offset from a file at every reading.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

class Realtime_clock {
  public:
    Realtime_clock(); // offset zero
    ~Realtime_clock();
    Realtime_clock(const Realtime_clock&) = delete;
    Realtime_clock& operator=(const Realtime_clock&) = delete;

    // Whether libfaketime was found; without it no program can be given this clock.
    static bool available();

    // Entries for Launch::environment: the preload library and the offset file.
    std::vector<std::string> environment() const;

    // From the program's next reading on, its clock reads this machine's clock plus
    // the offset (negative: set back).
    void set_offset(std::chrono::milliseconds offset);

  private:
    void remove();

    std::string sem_name_; // libfaketime's lock, shared with the program
    std::string shm_name_; // and its shared record
    std::string dir_;
    std::string path_; // the offset file
};

} // namespace test_support
