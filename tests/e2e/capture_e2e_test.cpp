// Captures of the real programs on the simulated board, read back by sigrok-cli's own
// decoders: the bytes on the bus both ways, the clock period, the pin's levels and times,
// against what the board answered, what the stand-in recorded and what the program printed.
#include "Capture.h"
#include "Child.h"
#include "Files.h"
#include "Gpio_board.h"
#include "Gpio_checks.h"
#include "Program_board.h"
#include "Program_cases.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Sigrok.h"
#include "Spi_board.h"
#include "Spi_run.h"
#include "Vcd_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim_board::Bytes;
using sim_board::Gpio_call;
using sim_board::Gpio_function;
using test_support::describe;
using test_support::ended_by;
using test_support::exited_with;
using test_support::launcher_notice;
using test_support::Outcome;
using test_support::read_file;
using test_support::Stdout_to;

// What each program puts on the bus, as every test of the SPI programs expects it.
const test_support::Spi_program& adc_reader = test_support::spi_program("adc_reader");
const test_support::Spi_program& spi_sender = test_support::spi_program("spi_sender");

// The launcher's words for a capture into path of the first limit frames or pin writes of
// a program under test, by its full path: the launcher puts the suite's prefix (an
// emulator) before the program itself.
std::vector<std::string> captured(const std::string& path, std::size_t limit,
                                  const std::string& program)
{
    return {"--capture", path, "--capture-limit", std::to_string(limit),
            test_support::program_path(program)};
}

// The values of adc_reader's reading lines, in order (one failure for the lines that are
// not readings, naming the first).
std::vector<std::uint32_t> printed_values(const std::string& out)
{
    std::vector<std::uint32_t> values;
    std::istringstream lines(out);
    std::string line;
    std::size_t others = 0;
    std::string first_other;
    while (std::getline(lines, line)) {
        const std::optional<std::uint32_t> value = test_support::reading_value(line);
        if (!value && others++ == 0) {
            first_other = line;
        }
        values.push_back(value.value_or(0));
    }
    EXPECT_EQ(others, 0u) << "lines that are not readings (texts::reading_prefix, then a "
                             "value), the first: "
                          << first_other;
    return values;
}

std::uint32_t value_of(const Bytes& miso)
{
    EXPECT_EQ(miso.size(), 4u);
    return miso.size() != 4 ? 0
                            : static_cast<std::uint32_t>(miso[1]) << 16 |
                                  static_cast<std::uint32_t>(miso[2]) << 8 | miso[3];
}

std::string limit_notice(const std::string& path, std::size_t limit, const char* unit)
{
    return test_support::texts::capture_limit(path, std::to_string(limit), unit) + "\n";
}

// One run of the launcher with a capture, stopped by SIGTERM once the program has printed
// `lines` lines (and, with a GPIO board, its stand-in has recorded `calls` calls).
struct Capture_run {
    std::vector<std::string> lines;
    Outcome outcome;
};

Capture_run run_captured(const std::vector<std::string>& words, std::size_t lines,
                         const test_support::Gpio_board* gpio = nullptr, std::size_t calls = 0)
{
    test_support::Launch launch =
        test_support::sim_board_launch(words, test_support::Launched::under_test);
    launch.stdout_to = Stdout_to::pipe;
    if (gpio != nullptr) {
        launch = test_support::on_board(*gpio, std::move(launch));
    }
    auto child = test_support::start(launch);
    Capture_run run;
    while (run.lines.size() < lines) {
        std::optional<std::string> line = child->read_line(test_support::end_timeout);
        if (!line) {
            break;
        }
        run.lines.push_back(*line);
    }
    if (gpio != nullptr) {
        EXPECT_TRUE(gpio->wait_for_calls(calls, test_support::end_timeout))
            << gpio->calls().size() << " calls";
    }
    child->send(SIGTERM);
    while (std::optional<std::string> line = child->read_line(test_support::end_timeout)) {
        run.lines.push_back(*line);
    }
    run.outcome = child->wait(test_support::end_timeout);
    EXPECT_EQ(describe(run.outcome), ended_by(SIGTERM));
    return run;
}

// Where time 0 of a capture is on the realtime clock, from its header.
std::uint64_t start_realtime_ns(const std::string& path)
{
    const std::string comment = test_support::parse(read_file(path)).comment;
    const std::string marker = "time 0 is CLOCK_REALTIME ";
    const std::size_t at = comment.find(marker);
    EXPECT_NE(at, std::string::npos) << comment;
    std::uint64_t seconds = 0;
    std::uint64_t nanoseconds = 0;
    const char* text = comment.c_str() + at + marker.size();
    const char* end = comment.c_str() + comment.size();
    auto [point, error] = std::from_chars(text, end, seconds);
    EXPECT_EQ(*point, '.');
    std::from_chars(point + 1, end, nanoseconds);
    return seconds * 1'000'000'000 + nanoseconds;
}

class Captures : public testing::Test {
  protected:
    void SetUp() override { test_support::need_tool(test_support::missing()); }
    test_support::Temporary_file capture_;
};

TEST_F(Captures, AdcReaderTheConfigurationWriteThenReadingsWhoseAnswersItPrinted)
{
    constexpr std::size_t limit = 200;
    // Well past the limit before the stop: the program runs on without the capture.
    Capture_run run = run_captured(captured(capture_.path(), limit, "adc_reader"), 3 * limit);
    EXPECT_EQ(run.outcome.err, launcher_notice + limit_notice(capture_.path(), limit, "frames"));

    std::vector<test_support::Spi_transfer> frames = test_support::spi_transfers(capture_.path());
    std::string out;
    for (const std::string& line : run.lines) {
        out += line + "\n";
    }
    std::vector<std::uint32_t> values = printed_values(out);
    ASSERT_EQ(frames.size(), limit);
    ASSERT_GE(values.size(), 3 * limit);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].mosi, adc_reader.frame(i))
            << "frame " << i << ", " << adc_reader.in_table("frames");
    }
    // The configuration write's answer is not a reading; every other frame's is.
    ASSERT_EQ(adc_reader.setup_transfers(), 1u);
    EXPECT_EQ(frames[0].miso, (Bytes{0x00, 0x00}));
    for (std::size_t i = 1; i < frames.size(); ++i) {
        ASSERT_EQ(value_of(frames[i].miso), values[i - 1]) << "frame " << i;
    }
    // The simulated converter's sine moves: the capture holds the answers as they came.
    EXPECT_NE(values.front(), values[limit - 2]);

    // Every bit one period of the program's clock.
    std::vector<std::uint64_t> periods = test_support::spi_bit_periods(capture_.path());
    EXPECT_EQ(periods.size(),
              8 * (adc_reader.frame(0).size() + adc_reader.loop_bytes.size() * (limit - 1)))
        << adc_reader.in_table("frames");
    EXPECT_EQ(periods, std::vector<std::uint64_t>(periods.size(), adc_reader.bit_period_ns()))
        << adc_reader.in_table("clock_hz");
}

TEST_F(Captures, SpiSenderThePatternAt500kHzWithTheRealPausesBetween)
{
    constexpr std::size_t limit = 3;
    Capture_run run = run_captured(captured(capture_.path(), limit, "spi_sender"), limit + 2);
    EXPECT_EQ(run.outcome.err, launcher_notice + limit_notice(capture_.path(), limit, "frames"));
    EXPECT_GE(run.lines.size(), limit + 2);

    std::vector<test_support::Spi_transfer> frames = test_support::spi_transfers(capture_.path());
    ASSERT_EQ(frames.size(), limit);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].mosi, spi_sender.frame(i))
            << "frame " << i << ", " << spi_sender.in_table("frames");
        EXPECT_EQ(frames[i].miso, (Bytes{0x00, 0x00, 0x00})); // the board answers zeros
    }
    std::vector<std::uint64_t> periods = test_support::spi_bit_periods(capture_.path());
    EXPECT_EQ(periods, std::vector<std::uint64_t>(8 * spi_sender.loop_bytes.size() * limit,
                                                  spi_sender.bit_period_ns()))
        << spi_sender.in_table("clock_hz") << ", " << spi_sender.in_table("frames");

    // At the times the board answered: the pause, and the printing, between two.
    std::vector<test_support::Spi_frame> drawn =
        test_support::spi_frames(test_support::parse(read_file(capture_.path())));
    ASSERT_EQ(drawn.size(), limit);
    for (std::size_t i = 1; i < drawn.size(); ++i) {
        const std::uint64_t gap = drawn[i].start_ns - drawn[i - 1].start_ns;
        EXPECT_GE(gap,
                  static_cast<std::uint64_t>(std::chrono::nanoseconds(spi_sender.pause).count()))
            << "frame " << i << ", " << spi_sender.in_table("pause");
        EXPECT_LT(gap, 5'000'000'000u) << "frame " << i;
    }
}

TEST_F(Captures, LedBlinkThePinsLevelsAtTheTimesTheStandInRecorded)
{
    if (BLINK_RECORDED == 0) {
        GTEST_SKIP() << "led_blink links the installed wiringPi: no stand-in records its writes";
    }
    constexpr std::size_t limit = 300;
    test_support::Gpio_board gpio;
    // Set-up and pinMode, then twice the limit of writes before the stop.
    Capture_run run =
        run_captured(captured(capture_.path(), limit, "led_blink"), 2, &gpio, 2 + 2 * limit);
    EXPECT_EQ(run.lines, (std::vector<std::string>{test_support::texts::blink_start,
                                                   test_support::texts::blink_set_up}));
    EXPECT_EQ(run.outcome.err,
              launcher_notice + test_support::texts::standin_notice + "\n" +
                  limit_notice(capture_.path(), limit, test_support::texts::capture_pin_writes));

    std::vector<Gpio_call> calls = gpio.calls();
    test_support::expect_blink_calls(calls);
    ASSERT_GE(calls.size(), 2 + limit);
    const std::uint64_t start = start_realtime_ns(capture_.path());
    std::vector<std::uint64_t> rises;
    std::vector<std::uint64_t> falls;
    for (std::size_t i = 2; i < 2 + limit; ++i) {
        ASSERT_GT(calls[i].realtime_ns, start) << "call " << i;
        (calls[i].value == 1 ? rises : falls).push_back(calls[i].realtime_ns - start);
    }
    EXPECT_EQ(test_support::edges(capture_.path(), "gpio2", "rising"), rises);
    EXPECT_EQ(test_support::edges(capture_.path(), "gpio2", "falling"), falls);
    // Low from the start of the capture to the first write.
    std::vector<test_support::Change> levels =
        test_support::parse(read_file(capture_.path())).lines.at("gpio2");
    ASSERT_EQ(levels.size(), limit + 1);
    EXPECT_EQ(levels[0], (test_support::Change{0, 0}));
}

// A board whose answers the test chooses, captured as the launcher captures it: what the
// decoder reads equals what the board recorded, both ways, at the times it recorded.
TEST_F(Captures, TheBoardsOwnRecordBothWaysAndOnTime)
{
    const std::vector<Bytes> answers = {
        {0xAA, 0x55},             // the configuration write's answer, ignored by the program
        {0x00, 0x00, 0x00, 0x01}, // 1
        {0x00, 0x00, 0x01, 0x00}, // 256
        {0x7F, 0xFF, 0xFF, 0xFF}, // the ignored first byte set
        {0x00, 0x12, 0x34, 0x56}, // 1193046
        {0x00, 0x80},             // short: the rest clocked in as zeros
    };
    sim_board::Spi_board board;
    board.script(answers);
    board.fail(sim_board::Request_kind::transfer, static_cast<int>(answers.size()) + 1, EIO);
    {
        sim_board::Spi_capture capture(capture_.path());
        board.observe([&capture](const sim_board::Request& request, const Bytes& received) {
            capture.transfer(request.at, request.record.speed_hz, request.sent, received);
        });
        Outcome outcome = test_support::run(board, "adc_reader");
        EXPECT_EQ(outcome.out, test_support::reading_line(1) + test_support::reading_line(256) +
                                   test_support::reading_line(16777215) +
                                   test_support::reading_line(1193046) +
                                   test_support::reading_line(8388608));
        ASSERT_TRUE(capture.finish());

        std::vector<sim_board::Request> transfers = board.transfers();
        ASSERT_EQ(transfers.size(), answers.size() + 1); // the last one failed: no frame
        std::vector<test_support::Spi_transfer> decoded =
            test_support::spi_transfers(capture_.path());
        ASSERT_EQ(decoded.size(), answers.size());
        std::vector<test_support::Spi_frame> drawn =
            test_support::spi_frames(test_support::parse(read_file(capture_.path())));
        ASSERT_EQ(drawn.size(), answers.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            SCOPED_TRACE("transfer " + std::to_string(i));
            EXPECT_EQ(decoded[i].mosi, transfers[i].sent);
            Bytes on_bus = answers[i];
            on_bus.resize(transfers[i].sent.size(), 0x00);
            EXPECT_EQ(decoded[i].miso, on_bus);
            const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                transfers[i].at - capture.start().steady);
            EXPECT_EQ(drawn[i].start_ns, static_cast<std::uint64_t>(at.count()));
        }
    }
}

// The capture is written as the transfers come: the launcher's memory stays where it was
// after the start while the file grows by megabytes.
TEST(CaptureMemory, StaysFlatWhileTheFileGrows)
{
    const test_support::Temporary_file capture;
    test_support::Launch launch = test_support::sim_board_launch(
        captured(capture.path(), 100'000'000, "adc_reader"), test_support::Launched::under_test);
    launch.stdout_to = Stdout_to::pipe;
    launch.environment.push_back(test_support::without_asan_quarantine());
    auto child = test_support::start(launch);
    const test_support::Memory_growth memory = test_support::memory_growth(*child, 1500ms, 4s);
    const std::uintmax_t size = std::filesystem::file_size(capture.path());
    ASSERT_GT(memory.settle_lines, 0u) << "no reading";
    ASSERT_GT(memory.before_kb, 0);
    ASSERT_GT(memory.after_kb, 0);
    // Each reading's frame is about 1 kB of file, written while the memory was watched;
    // kept in memory instead, a few thousand frames a second would pass the slack within a
    // second even on a loaded machine.
    EXPECT_GT(size, (memory.settle_lines + memory.lines) * 500) << "the capture stopped";
    EXPECT_LT(memory.after_kb - memory.before_kb, 256)
        << memory.lines << " readings, the file at " << size << " bytes, memory from "
        << memory.before_kb << " kB to " << memory.after_kb << " kB";
    EXPECT_EQ(describe(test_support::stop(*child, SIGTERM)), ended_by(SIGTERM));
}

TEST(CaptureOptions, AFileThatCannotBeWrittenIsSaidAndNothingRuns)
{
    Outcome outcome = test_support::run(test_support::sim_board_launch(
        {"--capture", "/nonexistent/capture.vcd", test_support::program_path("spi_sender")},
        test_support::Launched::under_test));
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              launcher_notice + test_support::launcher_capture_failure("/nonexistent/capture.vcd",
                                                                       std::strerror(ENOENT)));
}

} // namespace
