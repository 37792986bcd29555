#include "Supervisor.h"

#include "Environment.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

namespace sim_board {
namespace {

bool is_stop_signal(int sig)
{
    return sig == SIGINT || sig == SIGTERM || sig == SIGHUP;
}

// In the child between fork and exec: only calls that are safe there, since another
// thread of the launcher may have held a lock at the fork. Every signal goes back to
// what the launcher's caller gave it; the C library's own two refuse sigaction, and exec
// gives them their default anyway.
void hand_on(const Inherited_signals& inherited)
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = sigismember(&inherited.ignored, sig) == 1 ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
    sigprocmask(SIG_SETMASK, &inherited.mask, nullptr);
}

// What is left of the grace at now, for sigtimedwait.
timespec left_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                               deadline - std::chrono::steady_clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {.tv_sec = static_cast<std::time_t>(seconds.count()),
            .tv_nsec = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

// Reaps every child that has ended: the program, and the processes it left that ended
// since (the launcher is their reaper). True when the program is among them, its status
// then in wait_status.
bool reap(pid_t program, int& wait_status)
{
    bool ended = false;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(-1, &status, WNOHANG);
        if (got <= 0) {
            return ended;
        }
        if (got == program) {
            wait_status = status;
            ended = true;
        }
    }
}

// The launcher's children now: what the program started and left behind, which the kernel
// hands to the launcher, their reaper, when their parent ends.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    const std::string self = std::to_string(getpid());
    std::error_code error;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long pid = std::strtol(name.c_str(), &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        std::ifstream stat("/proc/" + name + "/stat");
        std::string text;
        std::getline(stat, text);
        // pid (name) state ppid ...: the name may hold blanks and parentheses.
        const std::size_t name_end = text.rfind(") ");
        if (name_end == std::string::npos) {
            continue;
        }
        const std::size_t ppid = text.find(' ', name_end + 2);
        if (ppid != std::string::npos && text.compare(ppid + 1, self.size() + 1, self + " ") == 0) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    return found;
}

// Once the program has ended: what it left running (a job in the background, a daemon)
// goes with the board. Each gets SIGTERM (and SIGCONT, should it be stopped); what is still
// there once grace has passed, SIGKILL; until the launcher has no child left.
void end_strays(const sigset_t& taken, std::chrono::nanoseconds grace)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace);
    std::set<pid_t> told;
    bool killed = false;
    for (;;) {
        int unused = 0;
        reap(0, unused);
        const std::vector<pid_t> strays = children();
        if (strays.empty()) {
            return;
        }
        for (const pid_t stray : strays) {
            if (killed) {
                kill(stray, SIGKILL);
            } else if (told.insert(stray).second) {
                kill(stray, SIGTERM);
                kill(stray, SIGCONT);
            }
        }
        // A stray that ends sends SIGCHLD; one handed over meanwhile (its parent killed)
        // sends nothing, so the children are looked at again every so often.
        constexpr std::chrono::milliseconds step(50);
        const auto next = killed ? std::chrono::steady_clock::now() + step
                                 : std::min(deadline, std::chrono::steady_clock::now() + step);
        const timespec left = left_until(next);
        siginfo_t info;
        sigtimedwait(&taken, &info, &left);
        killed = killed || std::chrono::steady_clock::now() >= deadline;
    }
}

} // namespace

Inherited_signals inherited_signals()
{
    Inherited_signals inherited{};
    sigprocmask(SIG_BLOCK, nullptr, &inherited.mask);
    sigemptyset(&inherited.ignored);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action = {};
        if (sigaction(sig, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
            action.sa_handler == SIG_IGN) {
            sigaddset(&inherited.ignored, sig);
        }
    }
    return inherited;
}

// Every signal whose default action ends a process, but the ones a fault of the launcher's
// own raises (SIGSEGV, SIGABRT, ...): those still end it at once. SIGCHLD too, to learn
// of the program's end in the same place. Job control (SIGTSTP, SIGCONT, ...) keeps its
// default, for the launcher as for the program.
sigset_t taken_signals(const Inherited_signals& inherited)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT,
                    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
        if (sigismember(&inherited.ignored, sig) != 1) {
            sigaddset(&set, sig);
        }
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        if (sigismember(&inherited.ignored, sig) != 1) {
            sigaddset(&set, sig);
        }
    }
    sigaddset(&set, SIGCHLD);
    return set;
}

pid_t spawn(const std::vector<std::string>& command,
            const std::vector<std::string>& board_environment, const Inherited_signals& inherited)
{
    std::vector<std::string> argv = launcher_prefix();
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<std::string> envp = environment_with(board_environment);
    std::vector<char*> argv_pointers = pointers(argv);
    std::vector<char*> envp_pointers = pointers(envp);

    // The child tells why its exec failed on this pipe; a successful exec closes it.
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
    }
    // What the program leaves running when it ends comes to the launcher, which ends it
    // with the board (supervise), rather than to init, where it would run on.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t launcher = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The kernel kills the program when the thread that started it ends, which is the
        // launcher's main thread: when the launcher ends. One that ended before this line
        // has made the program init's already, which is checked right after it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != launcher) {
            _exit(127);
        }
        hand_on(inherited);
        execvpe(argv_pointers[0], argv_pointers.data(), envp_pointers.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = write(report[1], &error, sizeof error);
        _exit(127);
    }
    int error = pid < 0 ? errno : 0;
    close(report[1]);
    if (pid > 0) {
        ssize_t got = -1;
        do {
            got = read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        if (got != sizeof error) {
            error = 0;
        } else {
            waitpid(pid, nullptr, 0);
        }
    }
    close(report[0]);
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

Ending supervise(pid_t pid, const sigset_t& taken, std::chrono::nanoseconds grace)
{
    Ending ending;
    std::chrono::steady_clock::time_point deadline; // from the first signal that ends it
    bool killed = false;
    for (;;) {
        siginfo_t info;
        int sig = -1;
        if (ending.signal == 0 || killed) {
            sig = sigwaitinfo(&taken, &info);
        } else {
            const timespec left = left_until(deadline);
            sig = sigtimedwait(&taken, &info, &left);
            if (sig < 0 && errno == EAGAIN) {
                kill(pid, SIGKILL); // it had its time to end by itself
                killed = true;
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
            if (reap(pid, ending.wait_status)) {
                end_strays(taken, grace);
                return ending;
            }
        } else if (is_stop_signal(sig)) {
            kill(pid, sig);
        } else if (ending.signal == 0) {
            ending.signal = sig;
            deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace);
            kill(pid, SIGTERM);
        }
    }
}

[[noreturn]] void end_by(int sig)
{
    // A signal that dumps core (SIGSEGV, SIGQUIT, ...) dumps none of the launcher's: the
    // program's own dump, written with the same name in the same folder, stays.
    const rlimit no_dump{};
    setrlimit(RLIMIT_CORE, &no_dump);
    prctl(PR_SET_DUMPABLE, 0);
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
