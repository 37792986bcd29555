#include "Options.h"

#include "Capture.h"
#include "Supervisor.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace sim_board {

Options::Options() : capture_limit(default_capture_limit), stop_grace(default_stop_grace) {}

const char* board_name(Board_model model)
{
    return model == Board_model::pi5 ? "Raspberry Pi 5" : "Raspberry Pi 4";
}

namespace {

// The workbench's programs, beside the launcher, as the usage names them.
constexpr std::array<const char*, 5> workbench_programs = {"adc_reader", "spi_sender", "led_blink",
                                                           "thread_ticker", "poll_ticker"};

// One option: its name, its value as the usage names it, what it does, and how its value
// is taken (why it is not, for a wrong one).
struct Option {
    const char* name;
    const char* value;
    std::string help;
    // The value taken into options; false with why set when it is wrong.
    bool (*take)(const std::string& value, Options& options, std::string& why);
    bool repeatable = false;
    const char* needs = nullptr; // an option that must be given too
};

// A whole number above 0.
bool take_limit(const std::string& value, Options& options, std::string& why)
{
    std::size_t& limit = options.capture_limit;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
    if (error != std::errc{} || end != value.data() + value.size() || limit == 0) {
        why = "not a whole number above 0";
        return false;
    }
    return true;
}

// Seconds, fractions allowed, from 0 up to 10^9 (some thirty years).
bool take_seconds(const std::string& value, Options& options, std::string& why)
{
    double seconds = -1;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc{} || end != value.data() + value.size() || !(seconds >= 0) ||
        seconds > 1e9) {
        why = "not a number of seconds from 0 to 1000000000";
        return false;
    }
    options.stop_grace = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds));
    return true;
}

// One of two words, in their case.
template <typename Choice>
bool take_choice(const std::string& value, const char* first, const char* second, Choice& choice,
                 Choice first_choice, Choice second_choice, std::string& why)
{
    if (value != first && value != second) {
        why = std::string("neither ") + first + " nor " + second;
        return false;
    }
    choice = value == first ? first_choice : second_choice;
    return true;
}

bool take_file(const std::string& value, std::string& file, std::string& why)
{
    file = value;
    why = "an empty file name";
    return !value.empty();
}

const std::vector<Option>& options()
{
    static const std::vector<Option> all = {
        {"--capture", "FILE",
         "writes what the program does on the SPI bus (on its pin, for led_blink) into FILE, a "
         "VCD for PulseView, sigrok-cli or GTKWave",
         [](const std::string& value, Options& options, std::string& why) {
             return take_file(value, options.capture, why);
         }},
        {"--capture-limit", "N",
         "captures the first N transfers (pin writes, for led_blink); " +
             std::to_string(default_capture_limit) + " by default",
         take_limit, false, "--capture"},
        {"--stop-grace", "SECONDS",
         "how long the program may take to end once a signal other than SIGINT, SIGTERM or "
         "SIGHUP has stopped it, before it is killed; " +
             std::to_string(default_stop_grace.count()) + " by default",
         take_seconds},
        {"--converter", "framing|stock",
         "framing (the default): the converter answers the workbench's own framing (0xB5 reads "
         "the value); stock: a stock MCP3564 as its data sheet has it (device address 0b01: "
         "0x41 reads ADCDATA, 0x46 writes CONFIG0), for a client written from the data sheet",
         [](const std::string& value, Options& options, std::string& why) {
             return take_choice(value, "framing", "stock", options.converter, Converter::framing,
                                Converter::stock, why);
         }},
        {"--readings", "FILE",
         "the converter's readings, one a line (decimal, or hexadecimal with 0x; blank lines "
         "and lines starting with # skipped), one per conversion in order, then from the "
         "first again: for framing the value that 0xB5 00 00 00 reads (0 to 0xFFFFFF), for "
         "stock the ADC code as ADCDATA holds it in the data format set (24 bits, two's "
         "complement, or the 32-bit formats: -2147483648 to 4294967295)",
         [](const std::string& value, Options& options, std::string& why) {
             return take_file(value, options.readings, why);
         }},
        {"--fail", "KIND:N:ERRNO",
         "the Nth request of KIND fails with ERRNO, by its name (transfer:100:EIO, "
         "write-mode:1:EINVAL; line-request:1:EBUSY on the GPIO chips); may be given again",
         [](const std::string& value, Options& options, std::string& why) {
             std::optional<Fault> fault = parse_fault(value, why);
             if (fault) {
                 options.faults.push_back(*fault);
             }
             return fault.has_value();
         },
         true},
        {"--board", "pi4|pi5",
         "the Raspberry Pi the board stands for: pi4 (the default), its GPIO chips "
         "(pinctrl-bcm2711, the firmware's expander) and SPI controller (spi-bcm2835); pi5, "
         "the RP1's (pinctrl-rp1, its DesignWare SPI) beside the BCM2712's gpio-brcmstb chips",
         [](const std::string& value, Options& options, std::string& why) {
             return take_choice(value, "pi4", "pi5", options.board, Board_model::pi4,
                                Board_model::pi5, why);
         }},
        {"--gpio", "standin|backend",
         "the library led_blink drives: standin (the default), the wiringPi stand-in; "
         "backend, the GPIO backend on the header's GPIO controller (/dev/gpiochip0), which "
         "is on the board either way",
         [](const std::string& value, Options& options, std::string& why) {
             return take_choice(value, "standin", "backend", options.gpio, Gpio_library::standin,
                                Gpio_library::backend, why);
         }},
    };
    return all;
}

// getopt's code for option i, and for --help.
constexpr int first_code = 256;
constexpr int help_code = 'h';

std::vector<option> long_options()
{
    std::vector<option> table;
    for (std::size_t i = 0; i < options().size(); ++i) {
        table.push_back(
            {options()[i].name + 2, required_argument, nullptr, first_code + static_cast<int>(i)});
    }
    table.push_back({"help", no_argument, nullptr, help_code});
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

const Option* option_named(const std::string& name)
{
    const auto found = std::find_if(options().begin(), options().end(),
                                    [&name](const Option& option) { return name == option.name; });
    return found == options().end() ? nullptr : &*found;
}

// The option getopt stopped at, as the user wrote it: "-x", "--bogus", or for an option
// without its value, its name.
std::string word_of(int code, char** argv)
{
    if (code >= first_code) {
        return options()[static_cast<std::size_t>(code - first_code)].name;
    }
    if (code != 0) {
        return std::string("-") + static_cast<char>(code);
    }
    return argv[optind - 1];
}

} // namespace

std::variant<Options, Refused> parse_options(int argc, char** argv)
{
    Options parsed;
    std::vector<std::string> given; // the options given, in order, each as often as given
    const std::vector<option> table = long_options();
    opterr = 0; // the refusals are said here, with the usage
    optind = 1;
    for (;;) {
        const int code = getopt_long(argc, argv, "+:h", table.data(), nullptr);
        if (code == -1) {
            break;
        }
        if (code == help_code) {
            parsed.help = true;
            return parsed;
        }
        if (code == '?') {
            return Refused{word_of(optopt, argv), "not an option of sim_board_run"};
        }
        if (code == ':') {
            const std::string name = word_of(optopt, argv);
            const Option* option = option_named(name);
            return Refused{name, std::string("its value (") +
                                     (option != nullptr ? option->value : "") + ") is missing"};
        }
        const Option& option = options()[static_cast<std::size_t>(code - first_code)];
        std::string why;
        if (!option.take(optarg, parsed, why)) {
            const std::string value = optarg;
            return Refused{std::string(option.name) + " " + (value.empty() ? "\"\"" : value), why};
        }
        given.emplace_back(option.name);
    }
    for (const Option& option : options()) {
        const auto times = std::count(given.begin(), given.end(), option.name);
        if (times > 1 && !option.repeatable) {
            return Refused{option.name, "given more than once"};
        }
        if (times > 0 && option.needs != nullptr &&
            std::find(given.begin(), given.end(), option.needs) == given.end()) {
            return Refused{option.name, std::string("only with ") + option.needs};
        }
    }
    if (optind >= argc) {
        return Refused{"PROGRAM", "none named"};
    }
    parsed.command.assign(argv + optind, argv + argc);
    return parsed;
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

namespace {

// The edits from one word to the other: a letter put in, left out or changed, or two
// neighbours swapped.
std::size_t distance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::string nearest_program(const std::string& word)
{
    std::string nearest;
    std::size_t best = 3; // more than two edits off is another word
    for (const char* program : workbench_programs) {
        const std::size_t edits = distance(word, program);
        if (edits < best) {
            best = edits;
            nearest = program;
        }
    }
    return nearest;
}

} // namespace sim_board
