// Output that cannot be written, end to end: every program on a full disk and on a pipe
// whose reader has gone; the SPI programs with a standard descriptor closed, and stopped
// while a reader that stopped reading holds their output.
#include "Cases.h"
#include "Child.h"
#include "Environment.h"
#include "Files.h"
#include "Gpio_board.h"
#include "Spi_board.h"
#include "Spi_checks.h"
#include "Spi_run.h"
#include "Stop_signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim_board::Bytes;
using sim_board::Request;
using sim_board::Request_kind;
using sim_board::Spi_board;
using test_support::case_name;
using test_support::describe;
using test_support::ended_by;
using test_support::exited_with;
using test_support::Launch;
using test_support::Named_case;
using test_support::Outcome;
using test_support::Stdout_to;

constexpr const char* french_message = "Erreur lors de l'écriture sur la sortie standard";
constexpr const char* english_message = "Cannot write to standard output";

// A named pipe in a folder of its own, removed with it.
class Fifo {
  public:
    Fifo()
    {
        char dir[] = "/tmp/output_failure_XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        }
        dir_ = dir;
        path_ = dir_ + "/stdout";
        if (mkfifo(path_.c_str(), 0600) != 0) {
            throw std::runtime_error(std::string("mkfifo: ") + std::strerror(errno));
        }
    }
    ~Fifo()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    const std::string& path() const { return path_; }

    // A reader that stopped reading: this end also writes, and fills the pipe first.
    void open_full()
    {
        fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            throw std::runtime_error("open " + path_ + ": " + std::strerror(errno));
        }
        const std::string filler(4096, '#');
        for (ssize_t n; (n = write(fd_, filler.data(), filler.size())) > 0;) {
            filled_ += static_cast<std::size_t>(n);
        }
    }

    // What has come since the last read, waiting up to the timeout for the first bytes.
    std::string read_some(std::chrono::milliseconds timeout)
    {
        std::string text;
        pollfd ready = {.fd = fd_, .events = POLLIN, .revents = 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
            return text;
        }
        char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    // How many bytes open_full put in before the program's output.
    std::size_t filled() const { return filled_; }

  private:
    std::string dir_;
    std::string path_;
    int fd_ = -1;
    std::size_t filled_ = 0;
};

// A launch through a shell that runs script, then becomes the program (after the
// launcher prefix, so that an emulator or a tracer still comes first).
Launch through_shell(const std::string& program, const std::string& script)
{
    Launch launch;
    launch.program = program;
    launch.tool = {"/bin/sh", "-c", script + "\nexec \"$@\"", "sh"};
    const std::vector<std::string> prefix = sim_board::launcher_prefix();
    launch.tool.insert(launch.tool.end(), prefix.begin(), prefix.end());
    launch.through_launcher = false;
    return launch;
}

enum class Board { spi, gpio, none };

struct Program : Named_case { // named for the program
    Board board;
    const char* message;
};

const Program programs[] = {
    {"adc_reader", Board::spi, french_message},    {"spi_sender", Board::spi, french_message},
    {"led_blink", Board::gpio, english_message},   {"thread_ticker", Board::none, english_message},
    {"poll_ticker", Board::none, english_message},
};

struct Destination : Named_case {
    bool full_disk; // /dev/full; a pipe without a reader otherwise
    int error_number;
};

const Destination destinations[] = {
    {"FullDisk", true, ENOSPC},
    {"BrokenPipe", false, EPIPE},
};

// The bytes an SPI program sends in every transfer of its loop, and after how many other
// transfers its loop starts.
struct Spi_program : Named_case { // named for the program
    std::uint32_t clock_hz;
    std::size_t setup_transfers;
    Bytes loop_bytes;
    std::string line; // what one cycle prints, the device answering zeros
};

const Spi_program spi_programs[] = {
    {"adc_reader", 10'000'000, 1, {0xB5, 0x00, 0x00, 0x00}, "Valeur du CAN : 0\n"},
    {"spi_sender",
     500'000,
     0,
     {0x11, 0x05, 0xFF},
     "Donn\xC3\xA9"
     "es envoy\xC3\xA9"
     "es :11 05 FF \n"},
};

// The board saw the program's own requests only: its configuration, its set-up transfer,
// then its loop's transfer, each with the program's bytes.
void expect_own_requests(const Spi_program& program, const std::vector<Request>& requests)
{
    e2e_checks::expect_configuration(requests, program.clock_hz);
    for (std::size_t i = 3; i < requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        ASSERT_EQ(requests[i].kind, Request_kind::transfer);
        if (i >= 3 + program.setup_transfers) {
            EXPECT_EQ(requests[i].sent, program.loop_bytes);
        }
    }
}

// The node file that the testbed holds for /dev/spidev0.0: a write into the device's
// descriptor would land in it.
std::string node_file(const Spi_board& board)
{
    const std::string prefix = "UMOCKDEV_DIR=";
    for (const std::string& entry : board.environment()) {
        if (entry.starts_with(prefix)) {
            return entry.substr(prefix.size()) + "/dev/spidev0.0";
        }
    }
    return "";
}

// A full disk or a dead pipe: the first write that fails ends the program with one
// message, whatever it was doing.
class UnwritableOutput : public testing::TestWithParam<std::tuple<Program, Destination>> {};

TEST_P(UnwritableOutput, OneMessageWithTheSystemsTextAndStatusOne)
{
    const auto& [program, destination] = GetParam();
    Fifo fifo;
    // The shell opens the pipe both ways, puts its writing end on standard output, then
    // closes the other: the program starts on a pipe that has no reader, SIGPIPE ignored.
    Launch launch = destination.full_disk
                        ? through_shell(program.name, "exec >/dev/full")
                        : through_shell(program.name, "trap '' PIPE\nexec 3<>'" + fifo.path() +
                                                          "' >'" + fifo.path() + "' 3<&-");
    Spi_board spi;
    test_support::Gpio_board gpio;
    if (program.board == Board::spi) {
        launch.environment = spi.environment();
    } else if (program.board == Board::gpio) {
        launch.environment = gpio.environment();
    }
    test_support::Child child(launch);
    Outcome outcome = child.wait(20s);

    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err,
              std::string(program.message) + ": " + std::strerror(destination.error_number) + "\n");
    if (program.board == Board::spi) {
        // It ends at the failure: a buffer's worth of readings at most, not a run on.
        EXPECT_LT(spi.transfers().size(), 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, UnwritableOutput,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(destinations)),
                         case_name);

// adc_reader holds its readings in a buffer until it fills or the program stops: a stop
// whose flush fails is a write failure, not an end by the signal.
TEST(AdcReaderUnwritableOutput, AStopWhoseFlushFailsEndsWithTheMessage)
{
    Spi_board board;
    test_support::Run_options options;
    options.stop_after_transfers = 10; // far fewer readings than fill the buffer
    options.stdout_to = Stdout_to::file;
    options.stdout_file = "/dev/full";
    Outcome outcome = test_support::run(board, "adc_reader", options);

    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err, std::string(french_message) + ": No space left on device\n");
    // The reading under way when the signal came, at most, and none after.
    EXPECT_LE(board.transfers().size(), 11u);
}

// A standard descriptor closed when the program starts: the device must not take its
// number, or what the program prints there would go into the device.
struct Closed_case : Named_case {
    const char* redirection; // by the shell that starts the program
    int failing_transfer;    // with stderr closed, a failed transfer writes there
};

const Closed_case closed_cases[] = {
    {"StdoutClosed", ">&-", 0},
    {"StderrClosed", "2>&-", 4},
};

class SpiClosedDescriptor : public testing::TestWithParam<std::tuple<Spi_program, Closed_case>> {};

TEST_P(SpiClosedDescriptor, NothingOfTheTextReachesTheDevice)
{
    const auto& [program, closed] = GetParam();
    Spi_board board;
    if (closed.failing_transfer != 0) {
        board.fail(Request_kind::transfer, closed.failing_transfer, EIO);
    }
    const std::string node = node_file(board);
    ASSERT_FALSE(node.empty());
    const std::string node_before = test_support::read_file(node);

    Launch launch = through_shell(program.name, std::string("exec ") + closed.redirection);
    launch.environment = board.environment();
    test_support::Child child(launch);
    Outcome outcome = child.wait(20s);

    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(test_support::read_file(node), node_before) << "the device's node file changed";
    expect_own_requests(program, board.requests());
    if (closed.failing_transfer != 0) {
        // Every line before the failed transfer, and its message lost on the closed stderr.
        std::string expected;
        for (auto i = 1 + program.setup_transfers;
             i < static_cast<std::size_t>(closed.failing_transfer); ++i) {
            expected += program.line;
        }
        EXPECT_EQ(outcome.out, expected);
        EXPECT_EQ(outcome.err, "");
    } else {
        // The first output that left for the closed descriptor ended the program.
        EXPECT_EQ(outcome.err, std::string(french_message) + ": Bad file descriptor\n");
        EXPECT_LT(board.transfers().size(), 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiClosedDescriptor,
                         testing::Combine(testing::ValuesIn(spi_programs),
                                          testing::ValuesIn(closed_cases)),
                         case_name);

// An SPI program started with its standard output on a full pipe that nobody reads.
struct Stalled_program {
    explicit Stalled_program(const char* name)
    {
        fifo.open_full();
        test_support::Run_options options;
        options.stdout_to = Stdout_to::file;
        options.stdout_file = fifo.path();
        child = test_support::start(board, name, options);
    }

    // Waits until the program has stopped making transfers: it is blocked on its output.
    bool wait_until_blocked() const
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::size_t seen = 0;
        int still = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            const std::size_t now = board.transfers().size();
            still = now == seen && now > 0 ? still + 1 : 0;
            seen = now;
            if (still == 5) {
                return true;
            }
        }
        return false;
    }

    Fifo fifo;
    Spi_board board;
    std::unique_ptr<test_support::Child> child;
};

// A stop signal, named as the system names it ("TERM").
struct Stop_signal : Named_case {
    int number;
};

std::vector<Stop_signal> stop_signal_cases()
{
    std::vector<Stop_signal> cases;
    for (int sig : e2e_checks::stop_signals) {
        cases.push_back({sigabbrev_np(sig), sig});
    }
    return cases;
}

// Standard output is a pipe that is full and that nobody reads: a stop signal still ends
// the program, by that signal, within a second or so.
class SpiStalledReader : public testing::TestWithParam<std::tuple<Spi_program, Stop_signal>> {
  protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "under ThreadSanitizer a signal reaches the program's handler only "
                        "when a call into the C library returns, and a write blocked for ever "
                        "never does";
#endif
    }
};

TEST_P(SpiStalledReader, AStopSignalEndsItByThatSignal)
{
    const auto& [program, stop] = GetParam();
    Stalled_program stalled(program.name);
    ASSERT_TRUE(stalled.wait_until_blocked()) << "the program never stopped making transfers";

    stalled.child->send(stop.number);
    Outcome outcome = stalled.child->wait(10s);
    EXPECT_FALSE(outcome.timed_out) << "still running 10 s after the signal";
    EXPECT_EQ(describe(outcome), ended_by(stop.number));
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SpiStalledReader,
                         testing::Combine(testing::ValuesIn(spi_programs),
                                          testing::ValuesIn(stop_signal_cases())),
                         case_name);

// The reader reads again right after the stop: the write under way resumes instead of
// failing, and the program ends as on any stop, by the signal, each transfer's line whole.
class SpiReaderResumes : public testing::TestWithParam<Spi_program> {};

TEST_P(SpiReaderResumes, EndsByTheSignalWithEveryLineWhole)
{
    const Spi_program& program = GetParam();
    Stalled_program stalled(program.name);
    ASSERT_TRUE(stalled.wait_until_blocked()) << "the program never stopped making transfers";
    Fifo& fifo = stalled.fifo;

    stalled.child->send(SIGTERM);
    std::string text;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        while (!ended) {
            text += fifo.read_some(20ms);
        }
    });
    Outcome outcome = stalled.child->wait(10s);
    ended = true;
    reader.join();
    text += fifo.read_some(0ms);

    EXPECT_EQ(describe(outcome), ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, "");
    ASSERT_GE(text.size(), fifo.filled());
    EXPECT_EQ(text.substr(0, fifo.filled()), std::string(fifo.filled(), '#'));
    const std::size_t cycles = stalled.board.transfers().size() - program.setup_transfers;
    std::string expected;
    for (std::size_t i = 0; i < cycles; ++i) {
        expected += program.line;
    }
    EXPECT_EQ(text.substr(fifo.filled()), expected) << cycles << " transfers in the loop";
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiReaderResumes, testing::ValuesIn(spi_programs), case_name);

} // namespace
