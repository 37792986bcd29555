// Output that cannot be written, end to end: every program on a full disk, on a small
// filesystem that fills up and on a pipe whose reader has gone; the SPI programs with a
// standard descriptor closed, and stopped while a reader that stopped reading holds their
// output. What reaches a file or a pipe is whole lines only.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Gpio_record_reader.h"
#include "Program_board.h"
#include "Program_cases.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Small_disk.h"
#include "Spi_board.h"
#include "Spi_checks.h"
#include "Spi_run.h"
#include "Stop_signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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
using test_support::Program_board;
using test_support::Small_disk;
using test_support::Stdout_to;
using test_support::strangers;
using test_support::through_shell;
using namespace program_cases;

#if defined(__SANITIZE_THREAD__)
constexpr bool handlers_wait_for_blocked_writes = true;
#else
constexpr bool handlers_wait_for_blocked_writes = false;
#endif
constexpr const char* blocked_writes_note =
    "under ThreadSanitizer a signal reaches the program's handler only when a call into the "
    "C library returns, and a write blocked for ever never does";

// A named pipe in a folder of its own, removed with it.
class Fifo {
  public:
    Fifo()
    {
        if (mkfifo(path_.c_str(), 0600) != 0) {
            throw std::runtime_error(std::string("mkfifo: ") + std::strerror(errno));
        }
    }
    ~Fifo()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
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

    // A reader that never reads: the program's output fills the pipe, then its writes wait.
    void open_unread()
    {
        fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            throw std::runtime_error("open " + path_ + ": " + std::strerror(errno));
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
    const test_support::Temporary_folder folder_;
    const std::string path_ = folder_.path("stdout");
    int fd_ = -1;
    std::size_t filled_ = 0;
};

// A unix stream socket pair, as systemd's journal gives a service for its standard output:
// the program's end with the send buffer asked for (the system's default for 0), the
// test's end never read until the program has gone.
class Socket_pair {
  public:
    explicit Socket_pair(int send_buffer)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) {
            throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
        }
        if ((send_buffer != 0 &&
             setsockopt(ends_[1], SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer) != 0) ||
            fcntl(ends_[0], F_SETFL, O_NONBLOCK) != 0) {
            throw std::runtime_error(std::string("socket set-up: ") + std::strerror(errno));
        }
    }
    ~Socket_pair()
    {
        for (int fd : ends_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Socket_pair(const Socket_pair&) = delete;
    Socket_pair& operator=(const Socket_pair&) = delete;

    int program_end() const { return ends_[1]; }

    // Once the program has its end: this process keeps none of it, so that the text read
    // is the program's whole.
    void hand_over()
    {
        close(ends_[1]);
        ends_[1] = -1;
    }

    // Everything the socket holds.
    std::string read_all()
    {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(ends_[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

  private:
    int ends_[2] = {-1, -1};
};

struct Destination : Named_case {
    bool full_disk; // /dev/full; a pipe without a reader otherwise
    int error_number;
};

const Destination destinations[] = {
    {"FullDisk", true, ENOSPC},
    {"BrokenPipe", false, EPIPE},
};

// The board saw the program's own requests only: its configuration, its set-up transfer,
// then its loop's transfer, each with the program's bytes.
void expect_own_requests(const Spi_program& program, const std::vector<Request>& requests)
{
    test_support::expect_configuration(requests, program.clock_hz);
    for (std::size_t i = 3; i < requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        ASSERT_EQ(requests[i].kind, Request_kind::transfer);
        if (i >= 3 + program.setup_transfers()) {
            EXPECT_EQ(requests[i].sent, program.loop_bytes);
        }
    }
}

// The node file that the testbed holds for /dev/spidev0.0: a write into the device's
// descriptor would land in it.
std::string node_file(const Spi_board& board)
{
    const std::string prefix = "UMOCKDEV_DIR=";
    for (const std::string& entry : board.environment(test_support::fortified_io_library())) {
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
    Launch launch =
        destination.full_disk
            ? through_shell(program.name, "exec >/dev/full")
            : through_shell(program.name, "trap '' PIPE\nexec 3<>" +
                                              test_support::shell_quoted(fifo.path()) + " >" +
                                              test_support::shell_quoted(fifo.path()) + " 3<&-");
    Program_board board(program.board);
    Outcome outcome = test_support::run(test_support::on_board(board, launch));

    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err,
              std::string(program.message) + ": " + std::strerror(destination.error_number) + "\n");
    if (program.board == Board::spi) {
        // It ends at the failure: a block's worth of readings at most, not a run on.
        EXPECT_LT(board.transfers(), 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, UnwritableOutput,
                         testing::Combine(testing::ValuesIn(programs),
                                          testing::ValuesIn(destinations)),
                         case_name);

// A program's standard output in a file on a disk that fills up while it writes.
struct Filling_case : Named_case {
    const char* program;
    bool appending;   // the file already holds lines, and the program adds to them
    std::size_t room; // bytes left on the disk when it starts appending
};

// The appending cases leave room for a line or two: the next one is cut by the disk.
const Filling_case filling_cases[] = {
    {"adc_reader_new_file", "adc_reader", false, 0},
    {"adc_reader_appending", "adc_reader", true, 40},
    {"spi_sender_appending", "spi_sender", true, 40},
    // Its two lines take 36 bytes: the second one does not fit.
    {"led_blink_appending", "led_blink", true, 30},
    {"thread_ticker_appending", "thread_ticker", true, 40},
    {"poll_ticker_appending", "poll_ticker", true, 40},
};

// The program started by a shell that puts its standard output into the file at path,
// adding to what it holds when appending.
Launch into_file(const Program& program, const std::string& path, bool appending)
{
    return through_shell(program.name, std::string(appending ? "exec >>" : "exec >") +
                                           test_support::shell_quoted(path));
}

// Runs launch on the program's board: the file at path, where the program wrote after the
// filler, must have been cut back to its last whole line once it could take no more than
// size bytes; then one message with error_number's text, status 1.
void expect_cut_at_the_end(const Program& program, Launch launch, const std::string& path,
                           const std::string& filler, std::size_t size, int error_number)
{
    Program_board board(program.board);
    Outcome outcome = test_support::run(test_support::on_board(board, std::move(launch)));
    const std::string text = test_support::read_file(path);

    EXPECT_EQ(describe(outcome), exited_with(1));
    // led_blink fails at its second line, after the stand-in's notice.
    const std::string notice = program.board == Board::gpio ? sim_board::gpio_notice : "";
    EXPECT_EQ(outcome.err, notice + program.message + ": " + std::strerror(error_number) + "\n");
    ASSERT_GE(text.size(), filler.size());
    EXPECT_EQ(text.substr(0, filler.size()), filler);
    EXPECT_EQ(strangers(text.substr(filler.size()), program.lines), std::vector<std::string>{});
    // It wrote until the file could take no more, less the line that was cut.
    EXPECT_GT(text.size() + 30, size);
    EXPECT_LE(text.size(), size);
}

// The disk fills up in the middle of a line: the file is cut back to its last whole line,
// then the program says why and ends with status 1.
class FillingDisk : public testing::TestWithParam<Filling_case> {};

TEST_P(FillingDisk, TheFileHoldsWholeLinesOnlyThenTheMessageAndStatusOne)
{
    const Filling_case& c = GetParam();
    const Program& program = program_cases::program(c.program);
    Small_disk disk(4);
    const std::string path = disk.path("out");
    // One line of filler, as long as the room left allows.
    const std::string filler =
        c.appending ? std::string(disk.size() - c.room - 1, '#') + "\n" : std::string();
    {
        std::ofstream file(path, std::ios::binary);
        file << filler;
        ASSERT_TRUE(file.good()) << "cannot write the filler into " << path;
    }

    expect_cut_at_the_end(program, into_file(program, path, c.appending), path, filler, disk.size(),
                          ENOSPC);
}

INSTANTIATE_TEST_SUITE_P(Programs, FillingDisk, testing::ValuesIn(filling_cases), case_name);

// The file reaches the size limit the program was started with (ulimit -f, systemd's
// LimitFSIZE=), in the middle of a line: as on a full disk, the file is cut back to its
// last whole line, then the program says why and ends with status 1, where SIGXFSZ would
// have ended it mid-line.
struct Limit_case : Named_case {
    const char* program;
    bool appending;    // the file already holds lines, and the program adds to them
    std::size_t limit; // the largest file the program may write, in bytes
    std::size_t room;  // bytes left below the limit when it starts appending
};

// The new file's limit cuts adc_reader's very first write, a block of readings. The limit
// holds for every file the program writes: the others leave room for the wiringPi
// stand-in's record of led_blink's calls, a file of about 100 KB.
constexpr std::size_t large_limit = std::size_t{256} * 1024;
const Limit_case limit_cases[] = {
    {"adc_reader_new_file", "adc_reader", false, 1000, 0},
    {"adc_reader_appending", "adc_reader", true, large_limit, 40},
    {"spi_sender_appending", "spi_sender", true, large_limit, 40},
    {"led_blink_appending", "led_blink", true, large_limit, 30},
    {"thread_ticker_appending", "thread_ticker", true, large_limit, 40},
    {"poll_ticker_appending", "poll_ticker", true, large_limit, 40},
};

class FileSizeLimit : public testing::TestWithParam<Limit_case> {};

TEST_P(FileSizeLimit, TheFileHoldsWholeLinesOnlyThenTheMessageAndStatusOne)
{
    const Limit_case& c = GetParam();
    const Program& program = program_cases::program(c.program);
    const test_support::Temporary_folder folder;
    const std::string path = folder.path("out");
    const std::string filler =
        c.appending ? std::string(c.limit - c.room - 1, '#') + "\n" : std::string();
    {
        std::ofstream file(path, std::ios::binary);
        file << filler;
        ASSERT_TRUE(file.good()) << "cannot write the filler into " << path;
    }

    Launch launch = into_file(program, path, c.appending);
    const std::vector<std::string> limit = {"prlimit", "--fsize=" + std::to_string(c.limit), "--"};
    launch.tool.insert(launch.tool.begin(), limit.begin(), limit.end());
    expect_cut_at_the_end(program, launch, path, filler, c.limit, EFBIG);
}

INSTANTIATE_TEST_SUITE_P(Programs, FileSizeLimit, testing::ValuesIn(limit_cases), case_name);

// adc_reader holds its readings in a buffer until it fills or the program stops: a stop
// whose flush fails is a write failure, not an end by the signal.
TEST(AdcReaderUnwritableOutput, AStopWhoseFlushFailsEndsWithTheMessage)
{
    Spi_board board;
    Launch launch = test_support::program_launch("adc_reader");
    launch.stdout_to = Stdout_to::file;
    launch.stdout_file = "/dev/full";
    test_support::Run_options options;
    options.stop_after_transfers = 10; // far fewer readings than fill the buffer
    Outcome outcome = test_support::run(board, launch, options);

    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err,
              std::string(test_support::spi_output_failure) + ": No space left on device\n");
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

    Outcome outcome = test_support::run(test_support::on_board(
        board, through_shell(program.name, std::string("exec ") + closed.redirection)));

    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(test_support::read_file(node), node_before) << "the device's node file changed";
    expect_own_requests(program, board.requests());
    if (closed.failing_transfer != 0) {
        // Every line before the failed transfer, and its message lost on the closed stderr.
        EXPECT_EQ(outcome.out, test_support::repeated(
                                   program.line, static_cast<std::size_t>(closed.failing_transfer) -
                                                     1 - program.setup_transfers()));
        EXPECT_EQ(outcome.err, "");
    } else {
        // The first output that left for the closed descriptor ended the program.
        EXPECT_EQ(outcome.err,
                  std::string(test_support::spi_output_failure) + ": Bad file descriptor\n");
        EXPECT_LT(board.transfers().size(), 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiClosedDescriptor,
                         testing::Combine(testing::ValuesIn(spi_programs),
                                          testing::ValuesIn(closed_cases)),
                         case_name);

// How the pipe on the program's standard output holds it up.
enum class Stall {
    full,   // full before it starts: none of its output goes in
    unread, // empty, and never read while it runs: its output fills the pipe
    socket, // a unix stream socket instead (Socket_pair), never read while it runs
};

// The send buffer of the program's end of a socket, asked for by a harness that keeps
// little in flight: too small to take a block of adc_reader's lines in one piece.
struct Send_buffer : Named_case {
    int bytes; // asked for
};

const Send_buffer send_buffers[] = {
    {"FourKiB", 4096},
    {"ThreeAndAHalfKB", 3500},
};

// An SPI program started with its standard output on a pipe that nobody reads, by the
// words of caller when there are any (which end by running the words after them); the
// board answers every transfer with answer when it is given, zeros otherwise.
struct Stalled_program {
    explicit Stalled_program(const char* name, Stall stall = Stall::full,
                             const std::vector<std::string>& caller = {},
                             sim_board::Answer answer = {}, int send_buffer = 0)
    {
        if (answer) {
            board.set_default_answer(std::move(answer));
        }
        Launch launch =
            test_support::on_board(board, caller.empty() ? test_support::program_launch(name)
                                                         : test_support::after_tool(name, caller));
        launch.stdout_to = Stdout_to::file;
        launch.stdout_file = fifo.path();
        if (stall == Stall::full) {
            fifo.open_full();
        } else if (stall == Stall::unread) {
            fifo.open_unread();
        } else {
            launch.stdout_to = Stdout_to::descriptor;
            launch.stdout_descriptor = socket.emplace(send_buffer).program_end();
        }
        child = test_support::start(launch);
        if (socket) {
            socket->hand_over();
        }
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
    std::optional<Socket_pair> socket;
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
    for (int sig : test_support::stop_signals) {
        cases.push_back({sigabbrev_np(sig), sig});
    }
    return cases;
}

// Standard output is a pipe that is full and that nobody reads: a stop signal still ends
// the program, by that signal, within a second or so.
template <typename Param> class Stalled_test : public testing::TestWithParam<Param> {
  protected:
    void SetUp() override
    {
        if (handlers_wait_for_blocked_writes) {
            GTEST_SKIP() << blocked_writes_note;
        }
    }
};

// Who starts the program: a parent that leaves its signals as they are, or one that
// blocks SIGALRM before exec, which the program's mask inherits.
struct Caller : Named_case {
    std::vector<std::string> words; // before the program; none: started directly
};

const Caller callers[] = {
    {"Directly", {}},
    {"AlarmBlocked", test_support::perl_then(
                         "use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGALRM)) or die")},
};

class SpiStalledReader : public Stalled_test<std::tuple<Spi_program, Stop_signal, Caller>> {};

TEST_P(SpiStalledReader, AStopSignalEndsItByThatSignal)
{
    const auto& [program, stop, caller] = GetParam();
    Stalled_program stalled(program.name, Stall::full, caller.words);
    ASSERT_TRUE(stalled.wait_until_blocked()) << "the program never stopped making transfers";

    Outcome outcome = test_support::stop(*stalled.child, stop.number, 10s);
    EXPECT_FALSE(outcome.timed_out) << "still running 10 s after the signal";
    EXPECT_EQ(describe(outcome), ended_by(stop.number));
    EXPECT_EQ(outcome.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SpiStalledReader,
                         testing::Combine(testing::ValuesIn(spi_programs),
                                          testing::ValuesIn(stop_signal_cases()),
                                          testing::ValuesIn(callers)),
                         case_name);

// The reader has stopped reading, and reads again only after the program has gone: its
// pipe holds whole lines only, the last of them ended, though the grace ended a write.
class AdcReaderStalledReader : public Stalled_test<Stop_signal> {};

TEST_P(AdcReaderStalledReader, ThePipeHoldsWholeLinesOnlyWhenTheGraceEnds)
{
    const Stop_signal& stop = GetParam();
    Stalled_program stalled("adc_reader", Stall::unread);
    ASSERT_TRUE(stalled.wait_until_blocked()) << "the program never stopped making transfers";

    Outcome outcome = test_support::stop(*stalled.child, stop.number, 10s);
    const std::string text = stalled.fifo.read_some(0ms);

    EXPECT_EQ(describe(outcome), ended_by(stop.number));
    EXPECT_EQ(outcome.err, "");
    // The pipe took its output until it was full: tens of kilobytes.
    EXPECT_GT(text.size(), 16'384u);
    EXPECT_EQ(strangers(text, {test_support::reading(0)}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, AdcReaderStalledReader, testing::ValuesIn(stop_signal_cases()),
                         case_name);

// adc_reader's standard output is a unix stream socket whose reader has stopped reading,
// with a small send buffer: the socket holds whole lines only when the grace ends, since
// no write is larger than the socket takes whole. The readings are 12345, whose lines (22
// bytes) a cut at the socket's own buffer sizes would split.
class AdcReaderStalledSocket : public Stalled_test<Send_buffer> {};

TEST_P(AdcReaderStalledSocket, TheSocketHoldsWholeLinesOnlyWhenTheGraceEnds)
{
    const Send_buffer& send_buffer = GetParam();
    constexpr std::uint32_t value = 12345;
    Stalled_program stalled(
        "adc_reader", Stall::socket, {},
        [](const Bytes&) {
            return Bytes{0x00, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF};
        },
        send_buffer.bytes);
    ASSERT_TRUE(stalled.wait_until_blocked()) << "the program never stopped making transfers";

    Outcome outcome = test_support::stop(*stalled.child, SIGTERM, 10s);
    const std::string text = stalled.socket->read_all();

    EXPECT_EQ(describe(outcome), ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, "");
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(strangers(text, {test_support::reading(value)}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(SendBuffers, AdcReaderStalledSocket, testing::ValuesIn(send_buffers),
                         case_name);

// Two different stop signals while the program is blocked on its output: the first one
// counts, and the second does not put off the end the first one set, a second after it.
class SpiTwoStopsStalled : public Stalled_test<Spi_program> {};

TEST_P(SpiTwoStopsStalled, TheFirstEndsItOnTheFirstOnesTime)
{
    const Spi_program& program = GetParam();
    Stalled_program stalled(program.name);
    ASSERT_TRUE(stalled.wait_until_blocked()) << "the program never stopped making transfers";

    stalled.child->send(SIGTERM);
    std::this_thread::sleep_for(600ms);
    const auto second_sent = std::chrono::steady_clock::now();
    Outcome outcome = test_support::stop(*stalled.child, SIGINT, 10s);
    const auto after_second = std::chrono::steady_clock::now() - second_sent;

    EXPECT_EQ(describe(outcome), ended_by(SIGTERM));
    // A grace started again by the second signal would end a full second after it; the
    // first one's ends 0.4 s after it (later only if this test slept long).
    EXPECT_LT(after_second, 950ms);
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiTwoStopsStalled, testing::ValuesIn(spi_programs), case_name);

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
    const std::size_t cycles = stalled.board.transfers().size() - program.setup_transfers();
    EXPECT_EQ(text.substr(fifo.filled()), test_support::repeated(program.line, cycles))
        << cycles << " transfers in the loop";
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiReaderResumes, testing::ValuesIn(spi_programs), case_name);

} // namespace
