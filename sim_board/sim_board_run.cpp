// sim_board_run [--capture FILE [--capture-limit N]] [--stop-grace SECONDS] PROGRAM: runs
// one program of the workbench on the simulated board. /dev/spidev0.0 is a simulated
// converter whose reading follows a slow sine, so that adc_reader shows varying values;
// every other transfer is answered with zeros. With --capture, what the program does on
// the board goes into FILE as it happens, as a logic analyser would show it (Capture.h):
// the SPI bus, or for led_blink its pin, as the wiringPi stand-in records it. With --gpio
// backend, /dev/gpiochip0 is a simulated Raspberry Pi 4 GPIO controller (Gpio_chips.h) and
// led_blink drives it through the GPIO backend instead, its pin captured as the chip drives
// it.
//
// The program starts as the launcher was started: the same signals ignored and blocked,
// the same standard input, output and error, but that a closed one is /dev/null for both
// (so that no file of the launcher's, nor umockdev's socket, takes its place), and none of
// the launcher's own files. The launcher ends the way the program ended, or, when a signal
// other than a stop signal ends it, by that signal once the program has stopped (killed,
// if it takes longer than --stop-grace) and the testbed is gone (Supervisor.h).
#include "Capture.h"
#include "Environment.h"
#include "Gpio_chips.h"
#include "Spi_board.h"
#include "Supervisor.h"
#include "wiringpi/Gpio_record.h"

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

constexpr std::uint8_t data_read_command = 0xB5;

// Mid-scale plus a sine of a quarter of full scale, one period every 8 s.
sim_board::Bytes slow_sine(const sim_board::Bytes& sent)
{
    if (sent.size() != 4 || sent[0] != data_read_command) {
        return {};
    }
    using namespace std::chrono;
    const double t = duration<double>(steady_clock::now().time_since_epoch()).count();
    const double full_scale = 16'777'215.0;
    const auto value = static_cast<std::uint32_t>(
        full_scale / 2 + full_scale / 4 * std::sin(2 * std::numbers::pi * t / 8.0));
    return {0x00, static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

// The programs sit beside this launcher, in the build tree and once installed.
std::string own_dir()
{
    char path[4096];
    ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0) {
        return ".";
    }
    std::string text(path, static_cast<std::size_t>(len));
    return text.substr(0, text.rfind('/'));
}

struct Arguments {
    bool help = false; // --help or -h: the usage, and nothing else
    std::string program;
    std::string capture; // the capture file; empty: no capture
    std::size_t capture_limit = sim_board::default_capture_limit;
    std::chrono::nanoseconds stop_grace = sim_board::default_stop_grace;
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

// One option and its value; false for an unknown option or a wrong value.
bool take(const std::string& option, const std::string& value, Arguments& arguments)
{
    if (option == "--capture") {
        arguments.capture = value;
        return !value.empty();
    }
    if (option == "--capture-limit") {
        return parse_limit(value, arguments.capture_limit);
    }
    if (option == "--stop-grace") {
        return parse_seconds(value, arguments.stop_grace);
    }
    if (option == "--gpio") {
        arguments.gpio_backend = value == "backend";
        return value == "backend" || value == "standin";
    }
    return false;
}

// [--capture FILE [--capture-limit N]] [--stop-grace SECONDS] PROGRAM, each option once,
// or --help; nothing when the words say otherwise.
std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments arguments;
    std::vector<std::string> given;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i += 2) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            arguments.help = true;
            return arguments;
        }
        if (i + 1 == argc || std::find(given.begin(), given.end(), option) != given.end()) {
            return std::nullopt;
        }
        given.push_back(option);
        if (!take(option, argv[i + 1], arguments)) {
            return std::nullopt;
        }
    }
    const bool limit_given =
        std::find(given.begin(), given.end(), "--capture-limit") != given.end();
    if (i + 1 != argc || (limit_given && arguments.capture.empty())) {
        return std::nullopt;
    }
    arguments.program = argv[i];
    return arguments;
}

void print_usage(std::FILE* to, const char* name)
{
    std::fprintf(
        to,
        "usage: %s [--capture FILE [--capture-limit N]] [--stop-grace SECONDS] PROGRAM\n"
        "runs adc_reader, spi_sender, led_blink, thread_ticker or poll_ticker on the "
        "simulated board\n"
        "  --capture FILE          writes what the program does on the SPI bus (on its pin, "
        "for led_blink) into FILE, a VCD for PulseView, sigrok-cli or GTKWave\n"
        "  --capture-limit N       captures the first N transfers (pin writes, for "
        "led_blink); %zu by default\n"
        "  --stop-grace SECONDS    how long the program may take to end once a signal other "
        "than SIGINT, SIGTERM or SIGHUP has stopped it, before it is killed; %lld by default\n"
        "  --gpio standin|backend  standin (the default): led_blink drives the wiringPi "
        "stand-in; backend: /dev/gpiochip0 is a simulated Raspberry Pi 4 GPIO controller "
        "(pinctrl-bcm2711) and led_blink drives it through the GPIO backend\n"
        "  -h, --help              prints this\n",
        name, sim_board::default_capture_limit,
        static_cast<long long>(sim_board::default_stop_grace.count()));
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

// The testbed goes into TMPDIR, where umockdev ends the launcher at once when it cannot
// make a folder: try first, and say so.
void check_temporary_dir()
{
    const std::string dir = sim_board::temporary_dir();
    std::string probe = dir + "/sim_board_runXXXXXX";
    if (mkdtemp(probe.data()) == nullptr) {
        const char* set = std::getenv("TMPDIR");
        throw std::runtime_error(
            "cannot make the testbed in " +
            (set != nullptr && *set != '\0' ? "TMPDIR (" + dir + ")" : dir + " (TMPDIR unset)") +
            ": " + std::strerror(errno));
    }
    rmdir(probe.c_str());
}

// led_blink's pin: wiringPi pin 8 is BCM GPIO 2, header pin 3.
sim_board::Captured_pin blink_pin()
{
    return {8, "gpio2", "led_blink's pin: wiringPi pin 8, BCM GPIO 2 (header pin 3)"};
}

// The line library of the simulated GPIO chips: the one built with the program, in the
// program's libraries, for its architecture; for a program that is not the workbench's,
// the one built with this launcher.
std::string line_library(const std::string& program_libraries)
{
    const std::string name = "/libsim_board_gpio_lines.so";
    if (access((program_libraries + name).c_str(), R_OK) == 0) {
        return program_libraries + name;
    }
    return sim_board::gpio_standin_dir(own_dir()) + name;
}

// The simulated GPIO controller, on the board's testbed, its GPIO 2 shown to the capture
// when there is one; the program's environment for it: the line library built beside the
// program preloaded before umockdev's.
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
            if (chip == 0 && offset == 2) {
                capture->level(at, level);
            }
        });
    }
    environment = chips->environment(line_library(libraries));
    return chips;
}

bool drives_the_pin(const std::string& program)
{
    return program.substr(program.rfind('/') + 1) == "led_blink";
}

// The record file of the wiringPi stand-in that a pin capture follows: the one named in
// the environment, or a new one of the launcher's, removed at the end.
class Pin_record {
  public:
    Pin_record()
    {
        const char* given = std::getenv(sim_board::gpio_record_variable);
        if (given != nullptr && *given != '\0') {
            path_ = given;
            return;
        }
        // Where the testbed goes too.
        std::string name = sim_board::temporary_dir() + "/sim_board_gpioXXXXXX";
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

    const std::optional<Arguments> arguments = parse(argc, argv);
    if (!arguments) {
        print_usage(stderr, argv[0]);
        return 2;
    }
    if (arguments->help) {
        print_usage(stdout, argv[0]);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::string program = arguments->program;
    if (program.find('/') == std::string::npos) {
        program = own_dir() + "/" + program;
    }
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s: no program %s\n", argv[0], program.c_str());
        return 2;
    }

    std::fprintf(stderr, "sim_board_run: simulated board, no hardware: /dev/spidev0.0 is a "
                         "simulated MCP3564 converter (Ctrl-C stops)\n");
    if (arguments->gpio_backend) {
        std::fprintf(stderr, "sim_board_run: /dev/gpiochip0 is a simulated Raspberry Pi 4 GPIO "
                             "controller (pinctrl-bcm2711, 58 lines)\n");
    }
    sim_board::Ending ending;
    try {
        check_temporary_dir();
        // A capture keeps nothing but its file, written as the program goes.
        std::unique_ptr<sim_board::Spi_capture> bus;
        std::unique_ptr<Pin_record> record;
        std::unique_ptr<sim_board::Pin_capture> pin;
        std::unique_ptr<sim_board::Line_capture> line;
        if (!arguments->capture.empty() && drives_the_pin(program) && arguments->gpio_backend) {
            line = std::make_unique<sim_board::Line_capture>(arguments->capture, blink_pin(),
                                                             arguments->capture_limit);
        } else if (!arguments->capture.empty() && drives_the_pin(program)) {
            record = std::make_unique<Pin_record>();
            pin = std::make_unique<sim_board::Pin_capture>(arguments->capture, record->path(),
                                                           blink_pin(), arguments->capture_limit);
        } else if (!arguments->capture.empty()) {
            bus = std::make_unique<sim_board::Spi_capture>(arguments->capture,
                                                           arguments->capture_limit);
        }
        {
            // No record of the requests: the launcher may run for days.
            sim_board::Spi_board board(sim_board::Spi_board::Node::present,
                                       sim_board::Spi_board::Record::none);
            board.set_default_answer(slow_sine);
            if (bus) {
                board.observe(
                    [&bus](const sim_board::Request& request, const sim_board::Bytes& received) {
                        bus->transfer(request.at, request.record.speed_hz, request.sent, received);
                    });
            }
            const std::string libraries =
                sim_board::gpio_standin_dir(program.substr(0, program.rfind('/')));
            std::vector<std::string> environment = board.environment();
            std::unique_ptr<sim_board::Gpio_chips> chips;
            if (arguments->gpio_backend) {
                chips = gpio_controller(board, line.get(), libraries, environment);
            } else {
                // led_blink loads the wiringPi stand-in built beside it (for its
                // architecture), not the GPIO backend.
                environment.push_back(sim_board::program_assignment("LD_LIBRARY_PATH", libraries));
            }
            if (record) {
                environment.push_back(record->assignment());
            }
            ending = sim_board::supervise(sim_board::spawn(program, environment, inherited), taken,
                                          arguments->stop_grace);
        }
        // The program has ended and the board is gone: nothing more comes to the capture.
        // A file that could not be written has been said so already.
        if (bus) {
            bus->finish();
        }
        if (pin) {
            pin->finish();
        }
        if (line) {
            line->finish();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sim_board_run: %s\n", error.what());
        return 1;
    }
    // The testbed is gone: end the way the program ended, so that a shell sees the same
    // status, or by the signal that ended the launcher.
    if (ending.signal != 0) {
        sim_board::end_by(ending.signal);
    }
    if (WIFSIGNALED(ending.wait_status)) {
        sim_board::end_by(WTERMSIG(ending.wait_status));
    }
    return WEXITSTATUS(ending.wait_status);
}
