// Signals as the programs inherit and receive them, end to end: each stop signal ends an
// SPI program writing into a file by that signal, with every line whole; a stop signal
// ignored at start stays ignored, a SIGALRM outside a stop changes nothing, and of two stop
// signals the first one counts. A table's row is named for the program first, then for
// what the row adds (adc_reader_TERM, adc_reader_Sent).
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Program_board.h"
#include "Program_cases.h"
#include "Settings.h"
#include "Spi_board.h"
#include "Spi_run.h"
#include "Stop_signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::case_name;
using test_support::Child;
using test_support::describe;
using test_support::ended_by;
using test_support::Named_case;
using test_support::Outcome;
using test_support::Program_board;
using test_support::Stdout_to;
using test_support::Stop_signal;
using test_support::strangers;
using namespace test_support;
using Clock = std::chrono::steady_clock;

// A file of the test's own for a program's standard output, removed at the end.
struct Output_file {
    const std::string& path() const { return file.path(); }

    std::size_t lines() const
    {
        return test_support::lines_of(test_support::read_file(path())).size();
    }

    // Waits until the file holds more than count lines; false past the timeout.
    testing::AssertionResult wait_for_more_than(std::size_t count,
                                                std::chrono::milliseconds timeout) const
    {
        return test_support::eventually([&] { return lines() > count; },
                                        "more than " + std::to_string(count) + " lines", timeout);
    }

    const test_support::Temporary_file file;
};

// The answer of the device to cycle i of a program's loop, as long as its frame: a 24-bit
// value that differs from one cycle to the next, big-endian in the last bytes.
sim_board::Bytes answer(const Spi_program& program, std::size_t i)
{
    const auto value = static_cast<std::uint32_t>(i * 3001 % (1u << 24));
    sim_board::Bytes bytes(program.loop_bytes.size(), 0);
    for (std::size_t k = 0; k < 3 && k < bytes.size(); ++k) {
        bytes[bytes.size() - 1 - k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    return bytes;
}

// Stopped while it writes into a file, a program leaves the line of every cycle it made,
// whole and in order, and ends by the signal it was sent. A program that pauses after each
// cycle is stopped in a pause, with no transfer under way; one whose cycles come back to
// back may have one under way when the signal comes, and runs long enough to write its
// lines out a block at a time many times over.
class SpiStop : public testing::TestWithParam<std::tuple<Spi_program, Stop_signal>> {};

TEST_P(SpiStop, EveryCycleLeavesOneWholeLineInTheFile)
{
    const auto& [program, stop] = GetParam();
    const bool back_to_back = program.pause == 0ms;
    const std::size_t cycles = back_to_back ? 1500 : 5;
    const std::size_t under_way = back_to_back ? 1 : 0;
    std::vector<sim_board::Bytes> script(program.setup_transfers()); // answers ignored
    for (std::size_t i = 0; i < 2 * cycles; ++i) {
        script.push_back(answer(program, i));
    }
    sim_board::Spi_board board;
    board.script(script);

    test_support::Run_options options;
    options.stop_after_transfers = program.setup_transfers() + cycles;
    options.stop_signal = stop.number;
    const Outcome outcome = test_support::run_into_file(board, program.name, options);
    const std::string& text = outcome.out;

    EXPECT_EQ(describe(outcome), ended_by(stop.number));
    EXPECT_EQ(outcome.err, "");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last line was cut";
    const std::vector<std::string> lines = test_support::lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_LT(i, 2 * cycles);
        ASSERT_EQ(lines[i] + "\n", program.printed(answer(program, i))) << "line " << i;
    }
    EXPECT_GE(lines.size(), cycles);
    // Stopping ends the cycles: at most the one under way when the signal came.
    EXPECT_LE(lines.size(), cycles + under_way);
    const std::size_t transfers = board.transfers().size();
    EXPECT_GE(transfers, program.setup_transfers() + lines.size());
    EXPECT_LE(transfers, program.setup_transfers() + lines.size() + under_way);
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiStop,
                         testing::Combine(testing::ValuesIn(spi_programs),
                                          testing::ValuesIn(test_support::stop_signal_rows())),
                         case_name);

// Started under nohup's rule, SIGHUP ignored: a hang-up goes by, and SIGTERM still ends the
// program as it ends it otherwise.
class IgnoredHangUp : public testing::TestWithParam<Program> {};

TEST_P(IgnoredHangUp, StaysIgnoredAndTheOutputGoesOn)
{
    const Program& program = GetParam();
    Program_board board(program.board);
    Output_file out;
    test_support::Launch launch = test_support::through_shell(program.name, "trap '' HUP");
    launch = test_support::on_board(board, launch);
    launch.stdout_to = Stdout_to::file;
    launch.stdout_file = out.path();
    const std::unique_ptr<Child> child = test_support::start(launch);
    // Its first line shows that it runs, the shell's trap set before.
    ASSERT_TRUE(out.wait_for_more_than(0, 20s)) << "no line within 20 s";
    if (!program.prints_on) {
        ASSERT_TRUE(out.wait_for_more_than(program.lines.size() - 1, 20s));
    }

    // Nothing to wait for: an ignored signal is dropped as it is sent (or by qemu-user as it
    // takes it, before the program's next work), and a program that took it instead would
    // end by SIGHUP, not by the SIGTERM below.
    child->send(SIGHUP);
    if (program.prints_on) {
        EXPECT_TRUE(out.wait_for_more_than(out.lines(), 5s)) << "no line after the SIGHUP";
    }
    Outcome outcome = test_support::stop(*child, SIGTERM, 10s);

    EXPECT_EQ(describe(outcome), ended_by(SIGTERM));
    EXPECT_EQ(strangers(test_support::read_file(out.path()), program.lines),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Programs, IgnoredHangUp, testing::ValuesIn(programs), case_name);

// An SPI program that runs until SIGTERM, its output in a file; transfers counted on the
// board.
struct Spi_program_run {
    Spi_program_run(const Spi_program& spi_program, test_support::Launch launch)
        : program(spi_program)
    {
        launch = test_support::on_board(board, launch);
        launch.stdout_to = Stdout_to::file;
        launch.stdout_file = out.path();
        child = test_support::start(launch);
    }

    // Waits until the board has answered more than count transfers; false past the timeout.
    testing::AssertionResult wait_for_transfers(std::size_t count) const
    {
        return test_support::eventually([&] { return board.transfers().size() > count; },
                                        "more than " + std::to_string(count) + " transfers");
    }

    std::size_t transfers() const { return board.transfers().size(); }

    // The outcome of its end: by sig, one whole line for each transfer of the loop, none
    // lost, none cut.
    void expect_ended_by(int sig, const Outcome& outcome) const
    {
        EXPECT_EQ(describe(outcome), ended_by(sig));
        EXPECT_EQ(outcome.err, "");
        const std::size_t cycles = transfers() - program.setup_transfers();
        EXPECT_EQ(test_support::read_file(out.path()), test_support::repeated(program.line, cycles))
            << cycles << " transfers in the loop";
    }

    const Spi_program& program;
    sim_board::Spi_board board;
    Output_file out;
    std::unique_ptr<Child> child;
};

// Where a SIGALRM that the program never asked for comes from.
struct Alarm_case : Named_case {
    bool inherited; // an alarm its parent set before exec, which exec keeps; sent otherwise
};

const Alarm_case alarm_cases[] = {
    {"Sent", false},
    {"Inherited", true},
};

// A SIGALRM outside a stop: the program runs on as if none had come, and a stop then ends
// it as any stop does.
class SpiStrayAlarm : public testing::TestWithParam<std::tuple<Spi_program, Alarm_case>> {};

TEST_P(SpiStrayAlarm, ChangesNothing)
{
    const auto& [program, alarm_case] = GetParam();
    // perl sets the alarm, due a second later, then becomes the program.
    Spi_program_run run(
        program,
        alarm_case.inherited
            ? test_support::after_tool(program.name, test_support::perl_then("alarm shift", {"1"}))
            : test_support::program_launch(program.name));
    ASSERT_TRUE(run.wait_for_transfers(program.setup_transfers() + 2));
    if (alarm_case.inherited) {
        // The alarm's own time is the point: set before exec, so before these transfers, it
        // is due within the second from here. Once it has come, the program takes it before
        // any further transfer, which the wait below sees.
        std::this_thread::sleep_for(1200ms);
    } else {
        run.child->send(SIGALRM);
    }

    EXPECT_TRUE(run.wait_for_transfers(run.transfers() + 3)) << "no transfer after the alarm";
    run.expect_ended_by(SIGTERM, test_support::stop(*run.child, SIGTERM, 10s));
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiStrayAlarm,
                         testing::Combine(testing::ValuesIn(spi_programs),
                                          testing::ValuesIn(alarm_cases)),
                         case_name);

// SIGINT, then SIGTERM, both while the program is held stopped: it goes on with both
// pending and takes them one after the other, before any more of its own work (of two
// signals pending at once the lower number comes first, which is also the order sent).
// The first one ends it.
class SpiTwoStops : public testing::TestWithParam<Spi_program> {};

TEST_P(SpiTwoStops, TheFirstEndsIt)
{
    const Spi_program& program = GetParam();
    Spi_program_run run(program, test_support::program_launch(program.name));
    ASSERT_TRUE(run.wait_for_transfers(program.setup_transfers() + 2));

    run.child->send(SIGSTOP);
    run.child->send(SIGINT);
    run.child->send(SIGTERM);
    run.expect_ended_by(SIGINT, test_support::stop(*run.child, SIGCONT, 10s));
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiTwoStops, testing::ValuesIn(spi_programs), case_name);

} // namespace
