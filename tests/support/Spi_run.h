// A program of the workbench run on a simulated SPI board, as the end-to-end tests and
// the benchmarks run it, and stopped once the board has answered so many transfers.
#pragma once

#include "Child.h"
#include "Eventually.h"
#include "Spi_board.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <memory>
#include <string>

namespace test_support {

// The stop of a run on the SPI board; everything else about the run is its Launch.
struct Run_options {
    std::size_t stop_after_transfers = 0; // 0: let the program end by itself
    int stop_signal = SIGTERM;
};

// Starts launch on board (on_board); with stop_after_transfers, the stop signal is sent
// to it as soon as that many transfers have been answered, and the board answers no other
// before it is sent. One program per board. A program's name stands for its
// program_launch.
std::unique_ptr<Child> start(sim_board::Spi_board& board, const Launch& launch,
                             const Run_options& options = {});
std::unique_ptr<Child> start(sim_board::Spi_board& board, const std::string& program,
                             const Run_options& options = {});

// Starts launch on board and waits for its end.
Outcome run(sim_board::Spi_board& board, const Launch& launch, const Run_options& options = {},
            std::chrono::milliseconds timeout = end_timeout);
Outcome run(sim_board::Spi_board& board, const std::string& program,
            const Run_options& options = {});

// Runs program with its standard output into a file of its own, as into a redirection;
// the file's whole text is handed back in Outcome::out.
Outcome run_into_file(sim_board::Spi_board& board, const std::string& program,
                      const Run_options& options);

} // namespace test_support
