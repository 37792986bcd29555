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

int device = -1;
volatile std::sig_atomic_t stop_signal = 0;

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

void set_action(int sig, void (*handler)(int), int flags, const sigset_t& mask)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    action.sa_mask = mask;
    sigaction(sig, &action, nullptr);
}

// The first stop signal counts: a second one neither replaces it nor puts off the end.
// Only from here on does SIGALRM end the program.
void note_stop_signal(int sig)
{
    if (stop_signal != 0) {
        return;
    }
    stop_signal = sig;
    sigset_t none;
    sigemptyset(&none);
    set_action(SIGALRM, end_by_stop_signal, 0, none);
    alarm(stop_grace_s);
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
    sigset_t none;
    sigemptyset(&none);
    // A SIGALRM sent before any stop, or left by an alarm of the parent's (alarms outlive
    // exec), changes nothing; a mask inherited from the parent must not hold back the grace.
    set_action(SIGALRM, SIG_IGN, 0, none);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);

    // SA_RESTART: a transfer or a write under way when the signal comes carries on.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : stop_signals) {
        sigaddset(&stops, sig);
    }
    for (int sig : stop_signals) {
        struct sigaction inherited = {};
        if (sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        set_action(sig, note_stop_signal, SA_RESTART, stops);
    }
}

void open_spi_device()
{
    device = open(device_path, O_RDWR);
    if (device < 0) {
        perror("Erreur lors de l'ouverture du périphérique SPI");
        std::exit(1);
    }
    if (configure_spi(device) < 0) {
        close_and_fail();
    }
}

[[noreturn]] void fail_output()
{
    perror("Erreur lors de l'écriture sur la sortie standard");
    close(device);
    std::exit(1);
}
} // namespace

int start_spi_program(Line_pace pace, std::size_t longest_line)
{
    hold_standard_descriptors();
    catch_stop_signals();
    start_line_output(pace, longest_line);
    open_spi_device();
    return device;
}

void close_and_fail()
{
    // A failure of these writes adds no message to the one already given.
    static_cast<void>(send_lines());
    close(device);
    std::exit(1);
}

void stop_if_signalled()
{
    const int sig = stop_signal;
    if (sig == 0) {
        return;
    }
    if (send_lines() != 0) {
        fail_output();
    }
    close(device);
    end_by(sig);
}

void check_output()
{
    if (line_done() != 0) {
        fail_output();
    }
}
