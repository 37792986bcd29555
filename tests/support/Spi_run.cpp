#include "Spi_run.h"

#include "Files.h"

#include <atomic>

namespace test_support {

std::unique_ptr<Child> start(sim_board::Spi_board& board, const std::string& program,
                             const Run_options& options)
{
    Launch launch = program_launch(program, board.environment());
    launch.environment.insert(launch.environment.end(), options.environment.begin(),
                              options.environment.end());
    launch.stdout_to = options.stdout_to;
    launch.stdout_file = options.stdout_file;
    // The child's pid is known only once it runs, and its first transfer may come first.
    auto stop_pid = std::make_shared<std::atomic<pid_t>>(-1);
    if (options.stop_after_transfers != 0) {
        board.observe([stop_pid, answered = std::size_t{0}, after = options.stop_after_transfers,
                       sig = options.stop_signal](const sim_board::Request&,
                                                  const sim_board::Bytes&) mutable {
            if (++answered == after) {
                const pid_t pid = stop_pid->load();
                if (pid > 0) {
                    kill(pid, sig);
                }
            }
        });
    }
    std::unique_ptr<Child> child = test_support::start(launch);
    stop_pid->store(child->pid());
    return child;
}

Outcome run(sim_board::Spi_board& board, const std::string& program, const Run_options& options)
{
    return start(board, program, options)->wait(options.timeout);
}

Outcome run_into_file(sim_board::Spi_board& board, const std::string& program, Run_options options)
{
    const Temporary_file file;
    options.stdout_to = Stdout_to::file;
    options.stdout_file = file.path();
    Outcome outcome = run(board, program, options);
    outcome.out = read_file(file.path());
    return outcome;
}

} // namespace test_support
