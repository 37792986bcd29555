// The five programs as the tests of their output and their stops see them: the board each
// needs, its lines and its message for output that cannot be written, and launches that
// start a program under a tool which first changes what it inherits.
#pragma once

#include "Cases.h"
#include "Child.h"
#include "Environment.h"
#include "Gpio_board.h"
#include "Spi_board.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace program_cases {

inline constexpr const char* french_message = "Erreur lors de l'écriture sur la sortie standard";
inline constexpr const char* english_message = "Cannot write to standard output";

inline const std::string echo_line = "Donn\xC3\xA9"
                                     "es envoy\xC3\xA9"
                                     "es :11 05 FF ";

enum class Board { spi, gpio, none };

struct Program : test_support::Named_case { // named for the program
    Board board;
    const char* message;
    std::vector<std::string> lines; // every line it may print, without the newline
    bool prints_on;                 // it keeps printing while it runs
};

inline const Program programs[] = {
    {"adc_reader", Board::spi, french_message, {"Valeur du CAN : 0"}, true},
    {"spi_sender", Board::spi, french_message, {echo_line}, true},
    {"led_blink", Board::gpio, english_message, {"Raspberry Pi blink", "MAIN after setup"}, false},
    {"thread_ticker", Board::none, english_message, {"Hello, World!", "Half Sec"}, true},
    {"poll_ticker", Board::none, english_message, {"Hello, World!", "Half Sec"}, true},
};

// The bytes an SPI program sends in every transfer of its loop, and after how many other
// transfers its loop starts.
struct Spi_program : test_support::Named_case { // named for the program
    std::uint32_t clock_hz;
    std::size_t setup_transfers;
    sim_board::Bytes loop_bytes;
    std::string line; // what one cycle prints, the device answering zeros
};

inline const Spi_program spi_programs[] = {
    {"adc_reader", 10'000'000, 1, {0xB5, 0x00, 0x00, 0x00}, "Valeur du CAN : 0\n"},
    {"spi_sender", 500'000, 0, {0x11, 0x05, 0xFF}, echo_line + "\n"},
};

// The simulated board that one run of a program needs: the SPI board, the GPIO stand-in's
// record, or nothing.
class Program_board {
  public:
    explicit Program_board(Board board)
    {
        if (board == Board::spi) {
            spi_.emplace();
        } else if (board == Board::gpio) {
            gpio_.emplace();
        }
    }

    std::vector<std::string> environment() const
    {
        if (spi_) {
            return spi_->environment();
        }
        return gpio_ ? gpio_->environment() : std::vector<std::string>{};
    }

    // How many transfers the program has made on the SPI board.
    std::size_t transfers() const { return spi_ ? spi_->transfers().size() : 0; }

  private:
    std::optional<sim_board::Spi_board> spi_;
    std::optional<test_support::Gpio_board> gpio_;
};

// A launch of program that runs the words of tool first, which end by running the words
// after them: the launcher prefix (an emulator, a checker), then the program.
inline test_support::Launch after_tool(const std::string& program, std::vector<std::string> tool)
{
    test_support::Launch launch;
    launch.program = program;
    launch.tool = std::move(tool);
    const std::vector<std::string> prefix = sim_board::launcher_prefix();
    launch.tool.insert(launch.tool.end(), prefix.begin(), prefix.end());
    launch.through_launcher = false;
    return launch;
}

// A launch through a shell that runs script, then becomes the program.
inline test_support::Launch through_shell(const std::string& program, const std::string& script)
{
    return after_tool(program, {"/bin/sh", "-c", script + "\nexec \"$@\"", "sh"});
}

// The lines of a program's output that are not whole lines of its own: each such line
// as it came, a last line without its newline marked "(cut)".
inline std::vector<std::string> strangers(const std::string& text,
                                          const std::vector<std::string>& own)
{
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            found.push_back(text.substr(start) + " (cut)");
            break;
        }
        const std::string line = text.substr(start, end - start);
        if (std::find(own.begin(), own.end(), line) == own.end()) {
            found.push_back(line);
        }
        start = end + 1;
    }
    return found;
}

} // namespace program_cases
