// The program that the launcher runs on the simulated board, as its child: started with
// the signals as the launcher's caller handed them to the launcher (the same ones
// ignored, the same mask), whatever the launcher changes for itself (under nohup SIGHUP
// stays ignored; SIGPIPE is the caller's, at its default from a shell, so that
// `sim_board_run adc_reader | head -1` ends as soon as head does), then watched until it
// ends. Every signal that would end the launcher is taken by its main thread alone
// (blocked from the first line on, so umockdev's threads never take one, and none is lost
// however early it comes): a stop signal (SIGINT, SIGTERM, SIGHUP) is passed on to the
// program as it is; any other one (SIGQUIT, SIGUSR1, the real-time ones, ...) first stops
// the program with SIGTERM, gives it its grace to end, and the launcher ends by it once
// the board is gone. A signal that the caller ignored stays ignored, by the launcher as
// by the program: it is neither taken nor passed on.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace sim_board {

// How long a program may take to end after a signal that ends the launcher, when the
// launcher is not told otherwise (--stop-grace; 0 kills it at once).
inline constexpr std::chrono::seconds default_stop_grace{10};

// The signals as this process was started with them. Read it first thing in main,
// before anything (a library, the launcher itself) changes one.
struct Inherited_signals {
    sigset_t mask;    // blocked
    sigset_t ignored; // SIG_IGN
};
Inherited_signals inherited_signals();

// The signals the launcher takes: every one that would end it, but the ones its caller
// ignored, and SIGCHLD always. Block them in every thread before any other starts, and
// give SIGCHLD its default action: ignored, it would reap the program unseen.
sigset_t taken_signals(const Inherited_signals& inherited);

// Starts command (a program's path, then its arguments) under the launcher prefix, with the
// board's environment added to this process's and the signals as inherited. It inherits
// the launcher's descriptors but the close-on-exec ones, which are the launcher's own (the
// capture file among them). It is killed when the launcher ends, however it ends (SIGKILL
// included: `timeout -s KILL`, the OOM killer; PR_SET_PDEATHSIG), also when the launcher
// ends before the program has started.
pid_t spawn(const std::vector<std::string>& command,
            const std::vector<std::string>& board_environment, const Inherited_signals& inherited);

struct Ending {
    int wait_status = 0; // the program's, from waitpid
    int signal = 0;      // a signal that ends the launcher, once the board is gone
};

// Takes the signals until the program has ended; the program is killed once grace has
// passed since the first signal that ends the launcher, whatever comes after it. What the
// program started and left running (a job in the background), which comes to the launcher
// as its reaper, then ends too: SIGTERM, and SIGKILL for what is left once grace has passed
// again, so that nothing the launcher started runs on without its board. The ending is
// the program's all the same.
Ending supervise(pid_t pid, const sigset_t& taken, std::chrono::nanoseconds grace);

// Ends this process by sig, as if it had not been taken, but that it dumps no core: a
// program's dump in the same folder stays.
[[noreturn]] void end_by(int sig);

} // namespace sim_board
