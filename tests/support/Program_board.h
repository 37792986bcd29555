// A program on the simulated board: the one way a test gives a launch its board, whichever
// board it is (the SPI board, the GPIO stand-in's record, the GPIO chips of a testbed), and
// the board that one run of a program needs, whichever program it is.
#pragma once

#include "Child.h"
#include "Gpio_board.h"
#include "Gpio_chips.h"
#include "Spi_board.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

enum class Board { spi, gpio, none };

// What one program needs: the SPI board, the GPIO stand-in's record, or nothing.
class Program_board {
  public:
    explicit Program_board(Board board);

    // NAME=value entries for Launch::environment.
    std::vector<std::string> environment() const;

    // How many transfers the program has made on the SPI board.
    std::size_t transfers() const;

    // The board itself, when the program has that one; nullptr otherwise.
    sim_board::Spi_board* spi() { return spi_ ? &*spi_ : nullptr; }
    const Gpio_board* gpio() const { return gpio_ ? &*gpio_ : nullptr; }

  private:
    std::optional<sim_board::Spi_board> spi_;
    std::optional<Gpio_board> gpio_;
};

// launch with board: the board's entries first in its environment, then the launch's own,
// which may add to them (a seam's settings). The SPI board comes with the fortified reads
// of the programs under test.
Launch on_board(const sim_board::Spi_board& board, Launch launch);
Launch on_board(const Gpio_board& board, Launch launch);
// before_preload (such as a seam) is preloaded first, when given.
Launch on_board(const Gpio_chips& chips, Launch launch, const std::string& before_preload = "");
Launch on_board(const Program_board& board, Launch launch);

} // namespace test_support
