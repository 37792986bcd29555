// A program of the workbench run on a simulated SPI board, as the end-to-end tests and
// the benchmarks run it.
#pragma once

#include "Child.h"
#include "Spi_board.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

struct Run_options {
    std::size_t stop_after_transfers = 0; // 0: let the program end by itself
    int stop_signal = SIGTERM;
    std::chrono::milliseconds timeout = end_timeout;
    Stdout_to stdout_to = Stdout_to::capture;
    std::string stdout_file;
    std::vector<std::string> environment;
};

// Starts program on board; with stop_after_transfers, the stop signal is sent to it as
// soon as that many transfers have been answered, and the board answers no other before
// it is sent. One program per board.
std::unique_ptr<Child> start(sim_board::Spi_board& board, const std::string& program,
                             const Run_options& options = {});

// Starts program on board and waits for its end.
Outcome run(sim_board::Spi_board& board, const std::string& program,
            const Run_options& options = {});

// Runs program with its standard output into a file of its own, as into a redirection;
// the file's whole text is handed back in Outcome::out.
Outcome run_into_file(sim_board::Spi_board& board, const std::string& program, Run_options options);

} // namespace test_support
