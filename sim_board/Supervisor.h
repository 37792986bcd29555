// The program that the launcher runs on the simulated board, as its child: started with
// every signal at its default and none blocked, then watched until it ends. Every signal
// that would end the launcher is taken by its main thread alone (blocked from the first
// line on, so umockdev's threads never take one, and none is lost however early it comes):
// a stop signal (SIGINT, SIGTERM, SIGHUP) is passed on to the program; any other one first
// stops the program with SIGTERM, and the launcher ends by it once the board is gone.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace sim_board {

// The signals the launcher takes; block them in every thread before any other starts.
sigset_t taken_signals();

// Starts program under the launcher prefix, with the board's environment added to this
// process's, every signal at its default and none blocked; standard input, output and
// error are the launcher's.
pid_t spawn(const std::string& program, const std::vector<std::string>& board_environment);

struct Ending {
    int wait_status = 0; // the program's, from waitpid
    int signal = 0;      // a signal that ends the launcher, once the board is gone
};

// Takes the signals until the program has ended.
Ending supervise(pid_t pid, const sigset_t& taken);

// Ends this process by sig, as if it had not been taken.
[[noreturn]] void end_by(int sig);

} // namespace sim_board
