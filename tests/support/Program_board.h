// The simulated board that one run of a program needs, whichever program it is: the SPI
// board, the GPIO stand-in's record, or nothing.
#pragma once

#include "Gpio_board.h"
#include "Spi_board.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

enum class Board { spi, gpio, none };

class Program_board {
  public:
    explicit Program_board(Board board);

    // NAME=value entries for Launch::environment.
    std::vector<std::string> environment() const;

    // How many transfers the program has made on the SPI board.
    std::size_t transfers() const;

  private:
    std::optional<sim_board::Spi_board> spi_;
    std::optional<Gpio_board> gpio_;
};

} // namespace test_support
