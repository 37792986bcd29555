// The simulated board's GPIO as a test sees it: the wiringPi stand-in's settings for a
// program to run with, and the calls that program made, read back from the stand-in's
// record file.
#pragma once

#include "Eventually.h"
#include "Files.h"
#include "Gpio_record_reader.h"

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

class Gpio_board {
  public:
    // A fresh, empty record file, removed with the board.
    Gpio_board() = default;

    // From now on the program's wiringPiSetup reports failure.
    void fail_setup() { fail_setup_ = true; }

    // NAME=value entries for Launch::environment: the stand-in's folder first in the
    // library path, so that led_blink loads it, then its record file and failure switch.
    std::vector<std::string> environment() const;

    // The calls recorded so far, in order (at most gpio_record_capacity).
    std::vector<sim_board::Gpio_call> calls() const;

    // Waits until at least count calls are recorded; false past the timeout.
    testing::AssertionResult wait_for_calls(std::size_t count,
                                            std::chrono::milliseconds timeout) const;

  private:
    Temporary_file record_;
    bool fail_setup_ = false;
};

} // namespace test_support
