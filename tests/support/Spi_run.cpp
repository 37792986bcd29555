#include "Spi_run.h"

#include "Files.h"
#include "Program_board.h"

#include <sys/types.h>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>

namespace test_support {

namespace {

// A stop signal for a child that is due once the board has answered some transfer, which
// may come before the child's pid is known here.
class Pending_stop {
  public:
    explicit Pending_stop(int sig) : sig_(sig) {}

    // On the board's thread, once the stop is due: it waits for the pid, and the board
    // answers no other transfer meanwhile, so the program is held at its next transfer
    // until the signal is sent, however late the pid comes.
    void fall_due()
    {
        std::unique_lock lock(mutex_);
        started_.wait_for(lock, end_timeout, [this] { return pid_ > 0; });
        if (pid_ > 0) {
            kill(pid_, sig_);
        }
    }

    void set_pid(pid_t pid)
    {
        {
            const std::lock_guard lock(mutex_);
            pid_ = pid;
        }
        started_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable started_;
    const int sig_;
    pid_t pid_ = -1;
};

} // namespace

std::unique_ptr<Child> start(sim_board::Spi_board& board, const Launch& launch,
                             const Run_options& options)
{
    // The stop is due once the board has answered that many transfers.
    auto pending = std::make_shared<Pending_stop>(options.stop_signal);
    if (options.stop_after_transfers != 0) {
        board.observe([pending, answered = std::size_t{0}, after = options.stop_after_transfers](
                          const sim_board::Request&, const sim_board::Bytes&) mutable {
            if (++answered == after) {
                pending->fall_due();
            }
        });
    }
    std::unique_ptr<Child> child = test_support::start(on_board(board, launch));
    pending->set_pid(child->pid());
    return child;
}

std::unique_ptr<Child> start(sim_board::Spi_board& board, const std::string& program,
                             const Run_options& options)
{
    return start(board, program_launch(program), options);
}

Outcome run(sim_board::Spi_board& board, const Launch& launch, const Run_options& options,
            std::chrono::milliseconds timeout)
{
    return start(board, launch, options)->wait(timeout);
}

Outcome run(sim_board::Spi_board& board, const std::string& program, const Run_options& options)
{
    return run(board, program_launch(program), options);
}

Outcome run_into_file(sim_board::Spi_board& board, const std::string& program,
                      const Run_options& options)
{
    const Temporary_file file;
    Launch launch = program_launch(program);
    launch.stdout_to = Stdout_to::file;
    launch.stdout_file = file.path();
    Outcome outcome = run(board, launch, options);
    outcome.out = read_file(file.path());
    return outcome;
}

} // namespace test_support
