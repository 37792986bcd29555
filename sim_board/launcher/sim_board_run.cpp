// sim_board_run [OPTIONS] PROGRAM [ARGUMENT...]: runs a program on the simulated board,
// with its own arguments: one of the workbench's by name (the ones beside the launcher),
// or any other by path or by name on PATH (Program_path.h). The words are taken as
// Options.h says, the board made from them as Board_setup.h says, and what --capture asks
// for written as Captures.h says.
//
// The program starts as the launcher was started: the same signals ignored and blocked,
// the same standard input, output and error (a closed one is /dev/null opened the other way
// round, so that every read or write there fails with EBADF as on a closed one, and no file
// of the launcher's nor umockdev's socket takes its number), and none of the launcher's
// own files. The launcher ends the way the program ended, or, when a signal
// other than a stop signal ends it, by that signal once the program has stopped (killed,
// if it takes longer than --stop-grace) and the testbed is gone (Supervisor.h). The
// program never outlives the launcher, even one killed by SIGKILL. Words it does not take,
// a program it cannot find and a readings file it cannot use are said before anything is
// made, status 2.
#include "Board_folder.h"
#include "Board_setup.h"
#include "Captures.h"
#include "Gpio_record.h"
#include "Options.h"
#include "Program_path.h"
#include "Readings.h"
#include "Supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

// A closed standard descriptor gets /dev/null, before anything else opens a file: a file
// of the launcher's, or the socket umockdev's preload opens in the program at its first
// open(), would take its number, and what is written there would land in it. /dev/null
// opened the other way round (standard input for writing, output and error for reading):
// a read or a write there fails with EBADF, for the launcher and the program alike, as on
// the closed descriptor, so that `sim_board_run adc_reader >&-` says "Bad file descriptor"
// and ends, as adc_reader does without the launcher.
bool open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free number: fd, since those below it are open.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (null != fd) {
            return false;
        }
    }
    return true;
}

// The usage on standard output, for --help: 0, or 1 when it could not be written.
int print_help(const char* name)
{
    sim_board::print_usage(stdout, name);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "sim_board_run: cannot write the usage: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

// Ends the way the program ended, so that a shell sees the same status, or by the signal
// that ended the launcher.
int end_as(const sim_board::Ending& ending)
{
    if (ending.signal != 0) {
        sim_board::end_by(ending.signal);
    }
    if (WIFSIGNALED(ending.wait_status)) {
        sim_board::end_by(WTERMSIG(ending.wait_status));
    }
    return WEXITSTATUS(ending.wait_status);
}

// The words refused: which and why, then the usage; status 2.
int refuse(const sim_board::Refused& refused, const char* name)
{
    std::fprintf(stderr, "sim_board_run: %s: %s\n", refused.word.c_str(), refused.why.c_str());
    sim_board::print_usage(stderr, name);
    return 2;
}

// The program the command's first word names, from the root or as found; nothing, said
// with the nearest of the workbench's names when the word is a name found nowhere.
std::optional<std::string> program_of(const std::string& word)
{
    try {
        return sim_board::find_program(word);
    } catch (const sim_board::No_program& missing) {
        std::string why = missing.why;
        const std::string nearest =
            word.find('/') == std::string::npos ? sim_board::nearest_program(word) : std::string();
        if (!nearest.empty() && nearest != word) {
            why += "; did you mean " + nearest + "?";
        }
        std::fprintf(stderr, "sim_board_run: no program \"%s\": %s\n", missing.word.c_str(),
                     why.c_str());
        return std::nullopt;
    }
}

// The program on its board until it ends (Supervisor.h).
sim_board::Ending run(const sim_board::Options& options,
                      std::optional<sim_board::Readings> readings,
                      const std::vector<std::string>& command,
                      const sim_board::Inherited_signals& inherited, const sigset_t& taken)
{
    const bool pin_captured =
        !options.capture.empty() && sim_board::drives_the_pin(command.front());
    const sim_board::Board_folder folder(pin_captured ? sizeof(sim_board::Gpio_record) : 0);
    const sim_board::Captures captures(options, pin_captured, folder);
    sim_board::Ending ending;
    {
        const sim_board::Board_setup board(options, std::move(readings), command.front(), folder,
                                           captures);
        const pid_t pid = sim_board::spawn(command, board.environment(), inherited);
        sim_board::Board_folder::started(pid);
        ending = sim_board::supervise(pid, taken, options.stop_grace);
        sim_board::Board_folder::started(0);
    }
    captures.finish();
    return ending;
}

} // namespace

int main(int argc, char** argv)
{
    // As the caller handed them, before anything changes one.
    const sim_board::Inherited_signals inherited = sim_board::inherited_signals();
    const sigset_t taken = sim_board::taken_signals(inherited);
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    signal(SIGCHLD, SIG_DFL); // an inherited SIG_IGN would reap the program unseen
    if (!open_standard_descriptors()) {
        return 1;
    }
    sim_board::Board_folder::watch_glib_errors();

    // The words: the options, then the program, found where the launcher looks for it,
    // and the converter's readings.
    const auto parsed = sim_board::parse_options(argc, argv);
    if (const auto* refused = std::get_if<sim_board::Refused>(&parsed)) {
        return refuse(*refused, argv[0]);
    }
    const sim_board::Options& options = *std::get_if<sim_board::Options>(&parsed);
    if (options.help) {
        return print_help(argv[0]);
    }
    std::vector<std::string> command = options.command;
    const std::optional<std::string> program = program_of(command.front());
    if (!program) {
        return 2;
    }
    command.front() = *program;
    if (const std::optional<std::string> why = sim_board::out_of_reach(command.front())) {
        std::fprintf(stderr,
                     "sim_board_run: cannot run \"%s\" on the simulated board: %s, out of the "
                     "reach of the board's preload (it would open the host's own devices)\n",
                     options.command.front().c_str(), why->c_str());
        return 2;
    }
    std::optional<sim_board::Readings> readings;
    try {
        // A FIFO waits for its writer: meanwhile a signal that would end the launcher does,
        // as its caller left it (nothing is made yet).
        sigset_t waiting = taken;
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sigismember(&inherited.mask, sig) == 1) {
                sigdelset(&waiting, sig);
            }
        }
        pthread_sigmask(SIG_UNBLOCK, &waiting, nullptr);
        readings = sim_board::readings_of(options);
        pthread_sigmask(SIG_BLOCK, &waiting, nullptr);
    } catch (const sim_board::Bad_readings& bad) {
        std::fprintf(stderr, "sim_board_run: --readings %s\n", bad.what());
        return 2;
    }

    // The board and the captures, the program on them until it ends, then the end.
    sim_board::say_board(options, readings);
    sim_board::Ending ending;
    try {
        ending = run(options, std::move(readings), command, inherited, taken);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sim_board_run: %s\n", error.what());
        return 1;
    }
    // The testbed is gone.
    return end_as(ending);
}
