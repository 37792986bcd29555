// sim_board_run [OPTIONS] PROGRAM [ARGUMENT...]: runs a program on the simulated board,
// with its own arguments: one of the workbench's by name (the ones beside the launcher),
// or any other by path or by name on PATH. /dev/spidev0.0 is a simulated converter whose
// reading follows a slow sine, so that adc_reader shows varying values; every other
// transfer is answered with zeros. With --capture, what the program does on the board goes
// into FILE as it happens, as a logic analyser would show it (Capture.h): the SPI bus, or
// for led_blink its pin, as the wiringPi stand-in records it. With --converter stock the
// converter is a stock MCP3564 as its data sheet describes it (Stock_mcp3564.h), which
// ignores the workbench's own framing. With --gpio backend, /dev/gpiochip0 is a simulated
// Raspberry Pi 4 GPIO controller (Gpio_chips.h) and led_blink drives it through the GPIO
// backend instead, its pin captured as the chip drives it.
//
// The program starts as the launcher was started: the same signals ignored and blocked,
// the same standard input, output and error, but that a closed one is /dev/null for both
// (so that no file of the launcher's, nor umockdev's socket, takes its place), and none of
// the launcher's own files. The launcher ends the way the program ended, or, when a signal
// other than a stop signal ends it, by that signal once the program has stopped (killed,
// if it takes longer than --stop-grace) and the testbed is gone (Supervisor.h). The
// program never outlives the launcher, even one killed by SIGKILL.
#include "Blink.h"
#include "Board_folder.h"
#include "Capture.h"
#include "Environment.h"
#include "Framing_converter.h"
#include "Gpio_chips.h"
#include "Gpio_record.h"
#include "Header_pins.h"
#include "Program_path.h"
#include "Spi_board.h"
#include "Stock_mcp3564.h"
#include "Supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Arguments {
    bool help = false;                // --help or -h: the usage, and nothing else
    std::vector<std::string> command; // the program's word, then its arguments
    std::string capture;              // the capture file; empty: no capture
    std::size_t capture_limit = sim_board::default_capture_limit;
    std::chrono::nanoseconds stop_grace = sim_board::default_stop_grace;
    bool stock_converter = false; // --converter stock: the data sheet's MCP3564
    // --gpio backend: /dev/gpiochip0 is a simulated GPIO controller and led_blink drives it
    // through the GPIO backend; standin (the default): led_blink gets the wiringPi stand-in.
    bool gpio_backend = false;
};

// A whole number above 0.
bool parse_limit(const std::string& value, std::size_t& limit)
{
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
    return error == std::errc{} && end == value.data() + value.size() && limit != 0;
}

// Seconds, fractions allowed, from 0 up to 10^9 (some thirty years).
bool parse_seconds(const std::string& value, std::chrono::nanoseconds& grace)
{
    double seconds = -1;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc{} || end != value.data() + value.size() || !(seconds >= 0) ||
        seconds > 1e9) {
        return false;
    }
    grace = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds));
    return true;
}

// One option of the launcher's, with its value: the usage lists them in this order.
struct Option {
    const char* name;
    const char* value; // as the usage names it
    std::string help;
    bool (*take)(const std::string& value, Arguments& arguments); // false: a wrong value
    const char* needs = nullptr; // an option that must be given too
};

const std::vector<Option>& options()
{
    static const std::vector<Option> all = {
        {"--capture", "FILE",
         "writes what the program does on the SPI bus (on its pin, for led_blink) into FILE, a "
         "VCD for PulseView, sigrok-cli or GTKWave",
         [](const std::string& value, Arguments& arguments) {
             arguments.capture = value;
             return !value.empty();
         }},
        {"--capture-limit", "N",
         "captures the first N transfers (pin writes, for led_blink); " +
             std::to_string(sim_board::default_capture_limit) + " by default",
         [](const std::string& value, Arguments& arguments) {
             return parse_limit(value, arguments.capture_limit);
         },
         "--capture"},
        {"--stop-grace", "SECONDS",
         "how long the program may take to end once a signal other than SIGINT, SIGTERM or "
         "SIGHUP has stopped it, before it is killed; " +
             std::to_string(sim_board::default_stop_grace.count()) + " by default",
         [](const std::string& value, Arguments& arguments) {
             return parse_seconds(value, arguments.stop_grace);
         }},
        {"--converter", "framing|stock",
         "framing (the default): the converter answers the workbench's own framing (0xB5 reads "
         "the value); stock: a stock MCP3564 as its data sheet has it (device address 0b01: "
         "0x41 reads ADCDATA, 0x46 writes CONFIG0)",
         [](const std::string& value, Arguments& arguments) {
             arguments.stock_converter = value == "stock";
             return value == "stock" || value == "framing";
         }},
        {"--gpio", "standin|backend",
         "standin (the default): led_blink drives the wiringPi stand-in; backend: /dev/gpiochip0 "
         "is a simulated Raspberry Pi 4 GPIO controller (pinctrl-bcm2711) and led_blink drives "
         "it through the GPIO backend",
         [](const std::string& value, Arguments& arguments) {
             arguments.gpio_backend = value == "backend";
             return value == "backend" || value == "standin";
         }},
    };
    return all;
}

const Option* option_named(const std::string& name)
{
    const auto found = std::find_if(options().begin(), options().end(),
                                    [&name](const Option& option) { return name == option.name; });
    return found == options().end() ? nullptr : &*found;
}

// OPTIONS, each once, then PROGRAM and its arguments: the launcher's options end at the
// first word that is not one (or at "--"), and every word from PROGRAM on is the
// program's. --help among the options asks for the usage alone. Nothing when the words
// say otherwise.
std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments arguments;
    std::vector<std::string> given;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i += 2) {
        const std::string name = argv[i];
        if (name == "--") {
            ++i;
            break;
        }
        if (name == "--help" || name == "-h") {
            arguments.help = true;
            return arguments;
        }
        const Option* option = option_named(name);
        if (option == nullptr || i + 1 == argc ||
            std::find(given.begin(), given.end(), name) != given.end() ||
            !option->take(argv[i + 1], arguments)) {
            return std::nullopt;
        }
        given.push_back(name);
    }
    for (const std::string& name : given) {
        const char* needs = option_named(name)->needs;
        if (needs != nullptr && std::find(given.begin(), given.end(), needs) == given.end()) {
            return std::nullopt;
        }
    }
    if (i >= argc) {
        return std::nullopt;
    }
    arguments.command.assign(argv + i, argv + argc);
    return arguments;
}

void print_usage(std::FILE* to, const char* name)
{
    std::fprintf(to,
                 "usage: %s [OPTIONS] PROGRAM [ARGUMENT...]\n"
                 "runs PROGRAM with its ARGUMENTs on the simulated board: adc_reader, spi_sender, "
                 "led_blink, thread_ticker or poll_ticker by name, any other program by path or "
                 "by name on PATH; the options end at PROGRAM, or at --\n",
                 name);
    for (const Option& option : options()) {
        const std::string words = std::string(option.name) + " " + option.value;
        std::fprintf(to, "  %-22s  %s\n", words.c_str(), option.help.c_str());
    }
    std::fprintf(to, "  %-22s  %s\n", "-h, --help", "prints this");
}

// A closed standard descriptor gets /dev/null, before anything else opens a file: a file
// of the launcher's, or the socket umockdev's preload opens in the program, would take
// its number, and what is written there would land in it.
bool open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free number: fd, since those below it are open.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null != fd) {
            return false;
        }
    }
    return true;
}

// led_blink's pin, and its line on the header's controller (by BCM GPIO number).
constexpr int blink_line = gpio_backend::header_line(led_pin);
static_assert(blink_line >= 0, "led_blink's pin is on the 40-pin header");

sim_board::Captured_pin blink_pin()
{
    const std::string line = std::to_string(blink_line);
    return {led_pin, "gpio" + line,
            "led_blink's pin: wiringPi pin " + std::to_string(led_pin) + ", BCM GPIO " + line};
}

// One of the board's preload libraries (file, such as sim_board::fortified_io_file): the
// one built with the program, in the program's libraries, for its architecture; for a
// program that is not the workbench's, the one built with this launcher.
std::string board_library(const std::string& program_libraries, const std::string& file)
{
    std::string beside = program_libraries + "/" + file;
    if (access(beside.c_str(), R_OK) == 0) {
        return beside;
    }
    return sim_board::gpio_standin_dir(sim_board::launcher_dir()) + "/" + file;
}

// The simulated GPIO controller, on the board's testbed, led_blink's line shown to the capture
// when there is one; the program's environment for it: the line library and the fortified
// reads built beside the program preloaded before umockdev's.
std::unique_ptr<sim_board::Gpio_chips> gpio_controller(const sim_board::Spi_board& board,
                                                       sim_board::Line_capture* capture,
                                                       const std::string& libraries,
                                                       std::vector<std::string>& environment)
{
    auto chips = std::make_unique<sim_board::Gpio_chips>(
        std::vector<sim_board::Gpio_chip>{sim_board::raspberry_pi_4_controller()},
        sim_board::Gpio_chips::Record::none, board.testbed());
    if (capture != nullptr) {
        chips->observe([capture](std::size_t chip, unsigned offset, int level,
                                 std::chrono::steady_clock::time_point at) {
            if (chip == 0 && offset == static_cast<unsigned>(blink_line)) {
                capture->level(at, level);
            }
        });
    }
    environment = chips->environment(board_library(libraries, sim_board::gpio_lines_file),
                                     board_library(libraries, sim_board::fortified_io_file));
    return chips;
}

// path from the root: a relative one taken in the current folder (as it is when that
// folder cannot be told, a folder removed meanwhile).
std::string from_the_root(const std::string& path)
{
    if (path.starts_with('/')) {
        return path;
    }
    std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0), &std::free);
    return folder == nullptr ? path : std::string(folder.get()) + "/" + path;
}

// The board's libraries for program (a path): lib/workbench/sim_board beside its folder when
// that folder exists, else the launcher's own. From the root, since the program, and what it
// starts, may change folder before they load them.
std::string board_libraries(const std::string& program)
{
    std::string beside =
        sim_board::gpio_standin_dir(from_the_root(program.substr(0, program.rfind('/'))));
    struct stat status {};
    if (stat(beside.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return beside;
    }
    return sim_board::gpio_standin_dir(sim_board::launcher_dir());
}

bool drives_the_pin(const std::string& program)
{
    return program.substr(program.rfind('/') + 1) == "led_blink";
}

// The record file of the wiringPi stand-in that a pin capture follows: the one named in
// the environment, or a new one of the launcher's, removed at the end.
class Pin_record {
  public:
    explicit Pin_record(const std::string& folder)
    {
        const char* given = std::getenv(sim_board::gpio_record_variable);
        if (given != nullptr && *given != '\0') {
            path_ = given;
            return;
        }
        // Where the testbed goes too.
        std::string name = folder + "/gpio_recordXXXXXX";
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            throw std::runtime_error(std::string("cannot make the stand-in's record file: ") +
                                     std::strerror(errno));
        }
        close(fd);
        path_ = name;
        owned_ = true;
    }
    ~Pin_record()
    {
        if (owned_) {
            unlink(path_.c_str());
        }
    }
    Pin_record(const Pin_record&) = delete;
    Pin_record& operator=(const Pin_record&) = delete;

    const std::string& path() const { return path_; }
    std::string assignment() const
    {
        return sim_board::program_assignment(sim_board::gpio_record_variable, path_);
    }

  private:
    std::string path_;
    bool owned_ = false;
};

// What --capture writes: the bus, or led_blink's pin as the stand-in records it or as the
// simulated GPIO controller drives it; nothing without --capture.
struct Captures {
    std::unique_ptr<sim_board::Spi_capture> bus;
    std::unique_ptr<Pin_record> record;
    std::unique_ptr<sim_board::Pin_capture> pin;
    std::unique_ptr<sim_board::Line_capture> line;

    Captures(const Arguments& arguments, bool pin_captured, const sim_board::Board_folder& folder)
    {
        if (pin_captured && arguments.gpio_backend) {
            line = std::make_unique<sim_board::Line_capture>(arguments.capture, blink_pin(),
                                                             arguments.capture_limit);
        } else if (pin_captured) {
            record = std::make_unique<Pin_record>(folder.path());
            pin = std::make_unique<sim_board::Pin_capture>(arguments.capture, record->path(),
                                                           blink_pin(), arguments.capture_limit);
        } else if (!arguments.capture.empty()) {
            bus = std::make_unique<sim_board::Spi_capture>(arguments.capture,
                                                           arguments.capture_limit);
        }
    }

    // Once the program has ended and the board is gone: nothing more comes. A file that
    // could not be written has been said so already.
    void finish() const
    {
        if (bus) {
            bus->finish();
        }
        if (pin) {
            pin->finish();
        }
        if (line) {
            line->finish();
        }
    }
};

// The board in folder, with the converter and the GPIO controller that the options ask
// for, and the program on it until it ends (Supervisor.h).
sim_board::Ending run_on_board(const Arguments& arguments, const std::vector<std::string>& command,
                               const sim_board::Board_folder& folder, const Captures& captures,
                               const sim_board::Inherited_signals& inherited, const sigset_t& taken)
{
    const std::string& program = command.front();
    // No record of the requests: the launcher may run for days.
    std::unique_ptr<sim_board::Spi_board> board;
    folder.inside([&board] {
        board = std::make_unique<sim_board::Spi_board>(sim_board::Spi_board::Node::present,
                                                       sim_board::Spi_board::Record::none);
    });
    board->set_default_answer(sim_board::framing::converter());
    if (arguments.stock_converter) {
        board->attach(std::make_shared<sim_board::Stock_mcp3564>());
    }
    if (captures.bus) {
        board->observe([bus = captures.bus.get()](const sim_board::Request& request,
                                                  const sim_board::Bytes& received) {
            const sim_board::Transfer& t = request.message.front();
            bus->transfer(request.at, t.speed_hz, request.sent, received,
                          {.held_before = t.cs_held_before,
                           .held_after = t.cs_held_after,
                           .gap_after_ns = t.gap_after_ns},
                          t.mode);
        });
    }
    // The board's libraries for the program's architecture: beside the program when it is
    // one of a workbench tree (another architecture's, under an emulator), else the
    // launcher's own.
    const std::string libraries = board_libraries(program);
    std::vector<std::string> environment =
        board->environment(board_library(libraries, sim_board::fortified_io_file));
    std::unique_ptr<sim_board::Gpio_chips> chips;
    if (arguments.gpio_backend) {
        chips = gpio_controller(*board, captures.line.get(), libraries, environment);
    } else {
        // led_blink loads the wiringPi stand-in built beside it (for its architecture), not
        // the GPIO backend.
        environment.push_back(sim_board::program_assignment("LD_LIBRARY_PATH", libraries));
    }
    if (captures.record) {
        environment.push_back(captures.record->assignment());
    }
    const pid_t pid =
        sim_board::spawn(command, sim_board::keeping_callers_paths(environment), inherited);
    sim_board::Board_folder::started(pid);
    const sim_board::Ending ending = sim_board::supervise(pid, taken, arguments.stop_grace);
    sim_board::Board_folder::started(0);
    return ending;
}

// The usage on standard output, for --help: 0, or 1 when it could not be written.
int print_help(const char* name)
{
    print_usage(stdout, name);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "sim_board_run: cannot write the usage: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

// Says once on standard error what is simulated.
void say_board(const Arguments& arguments)
{
    std::fprintf(stderr,
                 "sim_board_run: simulated board, no hardware: /dev/spidev0.0 is a "
                 "simulated %sMCP3564 converter (Ctrl-C stops)\n",
                 arguments.stock_converter ? "stock " : "");
    if (arguments.gpio_backend) {
        std::fprintf(stderr, "sim_board_run: /dev/gpiochip0 is a simulated Raspberry Pi 4 GPIO "
                             "controller (pinctrl-bcm2711, 58 lines)\n");
    }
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

    // The words: the options, then the program, found where the launcher looks for it.
    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        print_usage(stderr, argv[0]);
        return 2;
    }
    if (arguments->help) {
        return print_help(argv[0]);
    }
    std::vector<std::string> command = arguments->command;
    try {
        command.front() = sim_board::find_program(command.front());
    } catch (const sim_board::No_program& missing) {
        std::fprintf(stderr, "sim_board_run: no program \"%s\": %s\n", missing.word.c_str(),
                     missing.why.c_str());
        return 2;
    }
    if (const std::optional<std::string> why = sim_board::out_of_reach(command.front())) {
        std::fprintf(stderr,
                     "sim_board_run: cannot run \"%s\" on the simulated board: %s, out of the "
                     "reach of the board's preload (it would open the host's own devices)\n",
                     arguments->command.front().c_str(), why->c_str());
        return 2;
    }

    // The board and the captures, the program on them until it ends, then the end.
    say_board(*arguments);
    sim_board::Ending ending;
    try {
        const bool pin_captured = !arguments->capture.empty() && drives_the_pin(command.front());
        const sim_board::Board_folder folder(pin_captured ? sizeof(sim_board::Gpio_record) : 0);
        const Captures captures(*arguments, pin_captured, folder);
        ending = run_on_board(*arguments, command, folder, captures, inherited, taken);
        captures.finish();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sim_board_run: %s\n", error.what());
        return 1;
    }
    // The testbed is gone.
    return end_as(ending);
}
