// The simulated board's GPIO as a test sees it: the wiringPi stand-in's settings for a
// program to run with, and the calls that program made, read back from the stand-in's
// record file.
#pragma once

#include "wiringpi/Gpio_record.h"

#include <chrono>
#include <string>
#include <vector>

namespace sim_board {

// The calls in a record file of the stand-in, in order; none when it cannot be read.
std::vector<Gpio_call> read_gpio_record(const std::string& path);

class Gpio_board {
  public:
    Gpio_board();  // a fresh, empty record file
    ~Gpio_board(); // removes it
    Gpio_board(const Gpio_board&) = delete;
    Gpio_board& operator=(const Gpio_board&) = delete;

    // From now on the program's wiringPiSetup reports failure.
    void fail_setup() { fail_setup_ = true; }

    // NAME=value entries for Launch::environment.
    std::vector<std::string> environment() const;

    // The calls recorded so far, in order (at most gpio_record_capacity).
    std::vector<Gpio_call> calls() const;

    // Waits until at least count calls are recorded; false past the timeout.
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    std::string path_;
    bool fail_setup_ = false;
};

} // namespace sim_board
