// Output that cannot be written, end to end: every program on a full disk, on a small
// filesystem that fills up and on a pipe whose reader has gone; the SPI programs with a
// standard descriptor closed. What reaches a file is whole lines only.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Output_ends.h"
#include "Program_board.h"
#include "Program_cases.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Small_disk.h"
#include "Spi_board.h"
#include "Spi_checks.h"
#include "Spi_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim_board::Request_kind;
using sim_board::Spi_board;
using test_support::case_name;
using test_support::describe;
using test_support::exited_with;
using test_support::Launch;
using test_support::Named_case;
using test_support::Outcome;
using test_support::Program_board;
using test_support::through_shell;
using namespace test_support;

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
void expect_own_requests(const Spi_program& program,
                         const std::vector<sim_board::Request>& requests)
{
    test_support::expect_configuration(requests, program);
    for (std::size_t i = 3; i < requests.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        ASSERT_EQ(requests[i].kind, Request_kind::transfer);
        if (i >= 3 + program.setup_transfers()) {
            EXPECT_EQ(requests[i].sent, program.loop_bytes) << program.in_table("loop_bytes");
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
    test_support::Fifo fifo;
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
    const std::string notice =
        program.board == Board::gpio ? std::string(test_support::texts::standin_notice) + "\n" : "";
    EXPECT_EQ(outcome.err, notice + program.message + ": " + std::strerror(error_number) + "\n");
    ASSERT_GE(text.size(), filler.size());
    EXPECT_EQ(text.substr(0, filler.size()), filler);
    EXPECT_EQ(test_support::strangers(text.substr(filler.size()), program.lines),
              std::vector<std::string>{});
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
    const Program& program = test_support::program(c.program);
    test_support::Small_disk disk(4);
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
    const Program& program = test_support::program(c.program);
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
    launch.stdout_to = test_support::Stdout_to::file;
    launch.stdout_file = "/dev/full";
    test_support::Run_options options;
    options.stop_after_transfers = 10; // far fewer readings than fill the buffer
    Outcome outcome = test_support::run(board, launch, options);

    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.err,
              std::string(test_support::texts::spi_output_failed) + ": No space left on device\n");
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
                  std::string(test_support::texts::spi_output_failed) + ": Bad file descriptor\n");
        EXPECT_LT(board.transfers().size(), 1000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiClosedDescriptor,
                         testing::Combine(testing::ValuesIn(spi_programs),
                                          testing::ValuesIn(closed_cases)),
                         case_name);
} // namespace
