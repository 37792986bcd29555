#include "Supervisor.h"

#include "Environment.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace sim_board {
namespace {

// How long a program may take to end after a signal that ends the launcher.
constexpr std::time_t stop_grace_seconds = 10;

bool is_stop_signal(int sig)
{
    return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
}
} // namespace

// Every signal whose default action ends a process, but the ones a fault of the launcher's
// own raises (SIGSEGV, SIGABRT, ...): those still end it at once. SIGCHLD too, to learn
// of the program's end in the same place. Job control (SIGTSTP, SIGCONT, ...) keeps its
// default, for the launcher as for the program.
sigset_t taken_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT,
                    SIGCHLD, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
        sigaddset(&set, sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        sigaddset(&set, sig);
    }
    return set;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& board_environment)
{
    std::vector<std::string> argv = launcher_prefix();
    argv.push_back(program);
    std::vector<std::string> envp = environment_with(board_environment);
    std::vector<char*> argv_pointers = pointers(argv);
    std::vector<char*> envp_pointers = pointers(envp);

    // Every bit set: sigfillset leaves out the C library's own two signals, which
    // posix_spawn would then hand on ignored.
    sigset_t every;
    std::memset(&every, 0xff, sizeof every);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv_pointers[0], nullptr, &attributes,
                                   argv_pointers.data(), envp_pointers.data());
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

Ending supervise(pid_t pid, const sigset_t& taken)
{
    Ending ending;
    for (;;) {
        siginfo_t info;
        int sig = -1;
        if (ending.signal == 0) {
            sig = sigwaitinfo(&taken, &info);
        } else {
            const timespec grace = {.tv_sec = stop_grace_seconds, .tv_nsec = 0};
            sig = sigtimedwait(&taken, &info, &grace);
            if (sig < 0 && errno == EAGAIN) {
                kill(pid, SIGKILL); // it had its time to end by itself
                continue;
            }
        }
        if (sig < 0) {
            if (errno == EINTR) {
                continue; // stopped and continued by job control
            }
            throw std::runtime_error(std::string("sigwaitinfo: ") + std::strerror(errno));
        }
        if (sig == SIGCHLD) {
            if (waitpid(pid, &ending.wait_status, WNOHANG) == pid) {
                return ending;
            }
        } else if (is_stop_signal(sig)) {
            kill(pid, sig);
        } else if (ending.signal == 0) {
            ending.signal = sig;
            kill(pid, SIGTERM);
        }
    }
}

[[noreturn]] void end_by(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    // Delivered before kill returns: this thread is the only one that does not block it.
    kill(getpid(), sig);
    _exit(128 + sig); // not reached: every signal that gets here ends a process
}

} // namespace sim_board
