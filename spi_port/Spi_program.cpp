#include "Spi_program.h"

#include "Serial_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr const char* device_path = "/dev/spidev0.0";
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
// How long a stop may wait for output that cannot leave.
constexpr unsigned stop_grace_s = 1;

volatile std::sig_atomic_t stop_signal = 0;

// The first stop signal counts: a second one neither replaces it nor puts off the end.
void note_stop_signal(int sig)
{
    if (stop_signal == 0) {
        stop_signal = sig;
        alarm(stop_grace_s);
    }
}

// Ends by sig as its default action would have; from a handler too, where it is blocked.
[[noreturn]] void end_by(int sig)
{
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(sig, &default_action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);
    // raise does not come back with the default action set; should it, end as a shell
    // reports a death by that signal.
    // cppcheck-suppress unreachableCode
    _exit(128 + sig);
}

// The grace is over: the output could not leave in time.
void end_by_stop_signal(int /*alarm*/)
{
    end_by(stop_signal);
}

[[noreturn]] void fail_output(int fd)
{
    perror("Erreur lors de l'écriture sur la sortie standard");
    close_and_fail(fd);
}
} // namespace

int open_spi_device()
{
    int fd = open(device_path, O_RDWR);
    if (fd < 0) {
        perror("Erreur lors de l'ouverture du périphérique SPI");
        std::exit(1);
    }
    if (configure_spi(fd) < 0) {
        close_and_fail(fd);
    }
    return fd;
}

void close_and_fail(int fd)
{
    close(fd);
    std::exit(1);
}

void hold_standard_descriptors()
{
    for (int std_fd = STDIN_FILENO; std_fd <= STDERR_FILENO; ++std_fd) {
        // open takes the lowest free number: the closed one, since those below are open.
        if (fcntl(std_fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY) < 0) {
            perror("Erreur lors de l'ouverture de /dev/null");
            std::exit(1);
        }
    }
}

void catch_stop_signals()
{
    // SA_RESTART: a transfer or a write under way when the signal comes carries on.
    struct sigaction action = {};
    action.sa_handler = note_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals) {
        sigaddset(&action.sa_mask, sig);
    }
    for (int sig : stop_signals) {
        sigaction(sig, &action, nullptr);
    }
    struct sigaction grace_over = {};
    grace_over.sa_handler = end_by_stop_signal;
    sigemptyset(&grace_over.sa_mask);
    sigaction(SIGALRM, &grace_over, nullptr);
}

void stop_if_signalled(int fd)
{
    const int sig = stop_signal;
    if (sig == 0) {
        return;
    }
    if (std::fflush(stdout) != 0) {
        fail_output(fd);
    }
    close(fd);
    end_by(sig);
}

void check_output(int fd)
{
    if (std::ferror(stdout) != 0) {
        fail_output(fd);
    }
}
