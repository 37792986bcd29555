#include "Program_board.h"

#include "Settings.h"

#include <utility>

namespace test_support {

namespace {

Launch with_first(const std::vector<std::string>& entries, Launch launch)
{
    launch.environment.insert(launch.environment.begin(), entries.begin(), entries.end());
    return launch;
}

} // namespace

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

Launch on_board(const sim_board::Spi_board& board, Launch launch)
{
    return with_first(board.environment(fortified_io_library()), std::move(launch));
}

Launch on_board(const Gpio_board& board, Launch launch)
{
    return with_first(board.environment(), std::move(launch));
}

Launch on_board(const Gpio_chips& chips, Launch launch, const std::string& before_preload)
{
    return with_first(chips.environment(before_preload), std::move(launch));
}

Launch on_board(const Program_board& board, Launch launch)
{
    return with_first(board.environment(), std::move(launch));
}

} // namespace test_support
