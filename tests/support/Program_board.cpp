#include "Program_board.h"

#include "Settings.h"

namespace test_support {

Program_board::Program_board(Board board)
{
    if (board == Board::spi) {
        spi_.emplace();
    } else if (board == Board::gpio) {
        gpio_.emplace();
    }
}

std::vector<std::string> Program_board::environment() const
{
    if (spi_) {
        return spi_->environment(fortified_io_library());
    }
    return gpio_ ? gpio_->environment() : std::vector<std::string>{};
}

std::size_t Program_board::transfers() const
{
    return spi_ ? spi_->transfers().size() : 0;
}

} // namespace test_support
