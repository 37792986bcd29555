// sim_board_run PROGRAM: runs one program of the workbench on the simulated board.
// /dev/spidev0.0 is a simulated converter whose reading follows a slow sine, so that
// adc_reader shows varying values; every other transfer is answered with zeros.
#include "Spi_board.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

namespace {

constexpr std::uint8_t data_read_command = 0xB5;

volatile std::sig_atomic_t child_pid = 0;

// The child gets the terminal's Ctrl-C by itself; a kill aimed at the launcher is passed on.
void pass_on(int sig)
{
    if (child_pid > 0) {
        kill(child_pid, sig);
    }
}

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: %s PROGRAM\n"
                     "runs adc_reader, spi_sender, led_blink, thread_ticker or poll_ticker "
                     "on the simulated board\n",
                     argv[0]);
        return 2;
    }
    std::string program = argv[1];
    if (program.find('/') == std::string::npos) {
        program = own_dir() + "/" + program;
    }
    if (access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s: no program %s\n", argv[0], program.c_str());
        return 2;
    }

    std::fprintf(stderr, "sim_board_run: simulated board, no hardware: /dev/spidev0.0 is a "
                         "simulated MCP3564 converter (Ctrl-C stops)\n");
    int result = 1;
    int end_signal = 0;
    try {
        sim_board::Spi_board board;
        board.set_default_answer(slow_sine);

        sim_board::Launch launch;
        launch.program = program;
        launch.environment = board.environment();
        launch.stdout_to = sim_board::Stdout_to::inherit;
        launch.inherit_stderr = true;

        std::signal(SIGINT, pass_on);
        std::signal(SIGTERM, pass_on);
        std::signal(SIGHUP, pass_on);
        sim_board::Child child(launch);
        child_pid = child.pid();
        sim_board::Outcome outcome = child.wait(std::chrono::hours(24 * 365));
        child_pid = 0;
        result = outcome.exited ? outcome.status : 128 + outcome.signal;
        end_signal = outcome.exited ? 0 : outcome.signal;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sim_board_run: %s\n", error.what());
        return 1;
    }
    // End the way the program ended, so that a shell sees the same status.
    if (end_signal != 0) {
        std::signal(end_signal, SIG_DFL);
        std::raise(end_signal);
    }
    return result;
}
