// The launcher's words: sim_board_run [OPTIONS] PROGRAM [ARGUMENT...]. The options end at
// PROGRAM (the first word that is not one) or at "--"; every word from PROGRAM on is the
// program's own. Each option is given once, but --fail, which may come again; --help (-h)
// asks for the usage alone. A value is the next word or follows an '=' (--capture=FILE).
#pragma once

#include "Faults.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace sim_board {

// --converter: the workbench's own framing (Framing_converter.h), or the data sheet's part
// (Stock_mcp3564.h).
enum class Converter { framing, stock };
// --gpio: the library led_blink drives, the wiringPi stand-in or the GPIO backend on the
// board's GPIO controller.
enum class Gpio_library { standin, backend };

// --board: the Raspberry Pi the board stands for.
enum class Board_model { pi4, pi5 };

// Its name, as the notice says it.
const char* board_name(Board_model model);

struct Options {
    bool help = false;                // the usage, and nothing else
    std::vector<std::string> command; // the program's word, then its arguments
    std::string capture;              // the capture file; empty: no capture
    std::size_t capture_limit;
    std::chrono::nanoseconds stop_grace;
    Converter converter = Converter::framing;
    Gpio_library gpio = Gpio_library::standin;
    Board_model board = Board_model::pi4;
    std::string readings;      // the converter's readings' file; empty: its own signal
    std::vector<Fault> faults; // --fail, in the order given
    Options();
};

// Words the launcher does not take: the word, and why, for the line before the usage.
struct Refused {
    std::string word;
    std::string why;
};

// The options of argv, or why not.
std::variant<Options, Refused> parse_options(int argc, char** argv);

// The usage, name being the launcher's argv[0].
void print_usage(std::FILE* to, const char* name);

// The workbench's program whose name is nearest to word (a letter or two off, two swapped),
// for a name found nowhere; empty when none is near.
std::string nearest_program(const std::string& word);

} // namespace sim_board
