// What sim_board_run --capture writes (Capture.h): the SPI bus, or for led_blink its pin,
// as the wiringPi stand-in records it (--gpio standin) or as the board's GPIO controller
// drives it (--gpio backend); nothing without --capture.
#pragma once

#include "Board_folder.h"
#include "Capture.h"
#include "Options.h"

#include <memory>
#include <string>

namespace sim_board {

// led_blink's line on the header's controller (BCM GPIO number), which a capture of its
// pin follows.
int blink_line();

// Whether program (a path) is led_blink, whose capture is its pin.
bool drives_the_pin(const std::string& program);

// The record file of the wiringPi stand-in that a pin capture follows: the one named in
// the environment, or a new one in folder, removed at the end.
class Pin_record {
  public:
    explicit Pin_record(const std::string& folder);
    ~Pin_record();
    Pin_record(const Pin_record&) = delete;
    Pin_record& operator=(const Pin_record&) = delete;

    const std::string& path() const { return path_; }
    // Its setting for the program (program_assignment).
    std::string assignment() const;

  private:
    std::string path_;
    bool owned_ = false;
};

struct Captures {
    std::unique_ptr<Spi_capture> bus;
    std::unique_ptr<Pin_record> record;
    std::unique_ptr<Pin_capture> pin;
    std::unique_ptr<Line_capture> line;

    // Files made in folder (the stand-in's record) go with the board.
    Captures(const Options& options, bool pin_captured, const Board_folder& folder);

    // Once the program has ended and the board is gone: nothing more comes. A file that
    // could not be written has been said so already.
    void finish() const;
};

} // namespace sim_board
