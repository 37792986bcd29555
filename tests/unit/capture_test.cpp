// Capture files of the simulated board: what an SPI capture and a pin capture write, when
// they write it, their limit and the notices they give.
#include "Capture.h"
#include "Child.h"
#include "Files.h"
#include "Gpio_record_reader.h"
#include "Texts.h"
#include "Vcd_read.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim_board::Gpio_call;
using sim_board::Gpio_function;
using test_support::read_file;
using Bytes = std::vector<std::uint8_t>;

// What a capture says on its notice stream, kept in memory.
class Notices {
  public:
    Notices() : stream_(open_memstream(&text_, &size_)) {}
    ~Notices()
    {
        EXPECT_EQ(std::fclose(stream_), 0);
        std::free(text_); // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    }
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    std::FILE* stream() const { return stream_; }
    std::string text()
    {
        std::fflush(stream_);
        return {text_, size_};
    }

  private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

TEST(CaptureFile, CannotBeCreatedSaysWhy)
{
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"/nonexistent/folder/capture.vcd", "No such file or directory"},
        {"/tmp", "Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            sim_board::Spi_capture capture(c.path);
            ADD_FAILURE() << c.path << " was opened";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(),
                      std::string("cannot write the capture ") + c.path + ": " + c.reason);
        }
    }
}

TEST(CaptureFile, AFileThatFillsUpIsSaidOnceAndNothingElseFails)
{
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full to write into";
    }
    Notices notices;
    sim_board::Spi_capture capture("/dev/full", 10, notices.stream());
    for (int i = 0; i < 5; ++i) {
        capture.transfer(std::chrono::steady_clock::now(), 10'000'000, {0xB5, 0, 0, 0}, {});
    }
    EXPECT_FALSE(capture.finish());
    EXPECT_EQ(notices.text(),
              test_support::texts::launcher_capture_failed("/dev/full", std::strerror(ENOSPC)) +
                  "\n");
}

TEST(SpiCapture, DrawsEachTransferAtTheTimeItWasAnswered)
{
    test_support::Temporary_file file;
    sim_board::Spi_capture capture(file.path());
    const auto start = capture.start().steady;
    capture.transfer(start + 20us, 10'000'000, {0x02, 0x80}, {0x00, 0x00});
    capture.transfer(start + 70us, 10'000'000, {0xB5, 0x00, 0x00, 0x00}, {0x00, 0x12, 0x34, 0x56});
    capture.transfer(start + 100ms, 500'000, {0x11, 0x05, 0xFF}, {});
    ASSERT_TRUE(capture.finish());

    test_support::Dump dump = test_support::parse(read_file(file.path()));
    EXPECT_NE(dump.comment.find("time 0 is CLOCK_REALTIME " +
                                std::to_string(capture.start().realtime_ns / 1'000'000'000) + "."),
              std::string::npos)
        << dump.comment;
    std::vector<test_support::Spi_frame> frames = test_support::spi_frames(dump);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].start_ns, 20'000u);
    EXPECT_EQ(frames[0].mosi, (Bytes{0x02, 0x80}));
    EXPECT_EQ(frames[1].start_ns, 70'000u);
    EXPECT_EQ(frames[1].miso, (Bytes{0x00, 0x12, 0x34, 0x56}));
    EXPECT_EQ(frames[2].start_ns, 100'000'000u);
    EXPECT_EQ(frames[2].rising_ns[1] - frames[2].rising_ns[0], 2000u);
}

TEST(SpiCapture, StopsAtItsLimitSaysSoOnceAndEndsAtTheFirstFrameLeftOut)
{
    test_support::Temporary_file file;
    Notices notices;
    sim_board::Spi_capture capture(file.path(), 2, notices.stream());
    const auto start = capture.start().steady;
    for (int i = 0; i < 5; ++i) {
        capture.transfer(start + (i + 1) * 10us, 10'000'000, {static_cast<std::uint8_t>(i)}, {});
    }
    EXPECT_TRUE(capture.finish());

    EXPECT_EQ(notices.text(), test_support::texts::capture_limit(
                                  file.path(), "2", test_support::texts::capture_frames) +
                                  "\n");
    test_support::Dump dump = test_support::parse(read_file(file.path()));
    std::vector<test_support::Spi_frame> frames = test_support::spi_frames(dump);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].mosi, Bytes{0});
    EXPECT_EQ(frames[1].mosi, Bytes{1});
    EXPECT_EQ(dump.end_ns, 30'000u);
}

// A frame that could pass the bytes the file may grow to is left out whole, and the
// capture ends there, said once, however few frames it holds.
TEST(SpiCapture, StopsBeforeAFrameThatWouldPassItsSizeSayingSoOnce)
{
    test_support::Temporary_file file;
    Notices notices;
    sim_board::Spi_capture capture(file.path(), 10, notices.stream());
    const auto start = capture.start().steady;
    const std::size_t too_long = sim_board::capture_bytes_limit / sim_board::vcd_bytes_per_byte;
    capture.transfer(start + 10us, 10'000'000, {0x41}, {});
    capture.transfer(start + 20us, 10'000'000, Bytes(too_long, 0x55), {});
    capture.transfer(start + 30us, 10'000'000, {0x42}, {});
    EXPECT_TRUE(capture.finish());

    EXPECT_EQ(notices.text(), test_support::texts::capture_size_limit(
                                  file.path(), "1", test_support::texts::capture_frames,
                                  std::to_string(sim_board::capture_bytes_limit)) +
                                  "\n");
    const std::string text = read_file(file.path());
    EXPECT_LT(text.size(), 4096u);
    const std::vector<test_support::Spi_frame> frames =
        test_support::spi_frames(test_support::parse(text));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].mosi, Bytes{0x41});
}

TEST(SpiCapture, LeavesOutATransferWithoutAClockSpeedSayingSoOnce)
{
    test_support::Temporary_file file;
    Notices notices;
    sim_board::Spi_capture capture(file.path(), 10, notices.stream());
    const auto start = capture.start().steady;
    capture.transfer(start + 10us, 0, {0x01}, {});
    capture.transfer(start + 20us, 1'000'000, {0x02}, {});
    capture.transfer(start + 40us, 0, {0x03}, {});
    EXPECT_TRUE(capture.finish());
    EXPECT_EQ(notices.text(), std::string(test_support::texts::capture_unclocked) + "\n");
    std::vector<test_support::Spi_frame> frames =
        test_support::spi_frames(test_support::parse(read_file(file.path())));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].mosi, Bytes{0x02});
}

// A record file as the wiringPi stand-in writes it: each entry, then the count.
class Record {
  public:
    Record() : fd_(open(file_.path().c_str(), O_RDWR | O_CLOEXEC)) {}
    ~Record() { close(fd_); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    const std::string& path() const { return file_.path(); }

    void add(Gpio_function function, int pin, int value, std::uint64_t realtime_ns)
    {
        const Gpio_call call{.function = function,
                             .pin = pin,
                             .value = value,
                             .reserved = 0,
                             .realtime_ns = realtime_ns};
        const auto at = static_cast<off_t>(offsetof(sim_board::Gpio_record, calls) +
                                           count_ * sizeof(Gpio_call));
        ASSERT_EQ(pwrite(fd_, &call, sizeof call, at), static_cast<ssize_t>(sizeof call));
        ++count_;
        ASSERT_EQ(pwrite(fd_, &count_, sizeof count_, 0), static_cast<ssize_t>(sizeof count_));
    }

    // Set-up and pin 8 made an output, as led_blink starts.
    void start(std::uint64_t realtime_ns)
    {
        add(Gpio_function::setup, -1, 0, realtime_ns);
        add(Gpio_function::pin_mode, 8, 1, realtime_ns);
    }

  private:
    test_support::Temporary_file file_;
    int fd_;
    std::uint64_t count_ = 0;
};

const sim_board::Captured_pin blink_pin{8, "gpio2", "wiringPi pin 8 (BCM GPIO 2)"};

std::vector<test_support::Change> pin_levels(const std::string& path)
{
    return test_support::parse(read_file(path)).lines.at("gpio2");
}

TEST(PinCapture, FollowsThePinsWritesAtTheRecordedTimesWhileTheProgramRuns)
{
    Record record;
    test_support::Temporary_file file;
    sim_board::Pin_capture capture(file.path(), record.path(), blink_pin);
    const std::uint64_t t0 = capture.start().realtime_ns;
    record.start(t0 + 500);
    record.add(Gpio_function::digital_write, 8, 1, t0 + 1000);
    record.add(Gpio_function::digital_write, 8, 0, t0 + 2500);
    record.add(Gpio_function::digital_write, 5, 1, t0 + 3000); // another pin: not this line

    // In the file before the program ends, within a few polls.
    EXPECT_TRUE(test_support::eventually(
        [&] { return read_file(file.path()).find("#2500\n0a\n") != std::string::npos; },
        "the change at 2500 ns in the file"));
    EXPECT_EQ(pin_levels(file.path()),
              (std::vector<test_support::Change>{{0, 0}, {1000, 1}, {2500, 0}}));

    record.add(Gpio_function::digital_write, 8, 1, t0 + 4000);
    ASSERT_TRUE(capture.finish());
    EXPECT_EQ(pin_levels(file.path()),
              (std::vector<test_support::Change>{{0, 0}, {1000, 1}, {2500, 0}, {4000, 1}}));
    test_support::Dump dump = test_support::parse(read_file(file.path()));
    EXPECT_TRUE(dump.in_order);
    EXPECT_GT(dump.end_ns, 4000u);
}

TEST(PinCapture, StopsAtItsLimitSaysSoOnceAndEndsAtTheFirstWriteLeftOut)
{
    Record record;
    test_support::Temporary_file file;
    Notices notices;
    sim_board::Pin_capture capture(file.path(), record.path(), blink_pin, 2, notices.stream());
    const std::uint64_t t0 = capture.start().realtime_ns;
    record.start(t0);
    for (std::uint64_t i = 1; i <= 5; ++i) {
        record.add(Gpio_function::digital_write, 8, static_cast<int>(i % 2), t0 + i * 1000);
    }
    ASSERT_TRUE(capture.finish());
    EXPECT_EQ(notices.text(), test_support::texts::capture_limit(
                                  file.path(), "2", test_support::texts::capture_pin_writes) +
                                  "\n");
    EXPECT_EQ(pin_levels(file.path()),
              (std::vector<test_support::Change>{{0, 0}, {1000, 1}, {2000, 0}}));
    EXPECT_EQ(test_support::parse(read_file(file.path())).end_ns, 3000u);
}

TEST(PinCapture, AFullRecordIsSaidOnceAndEndsTheCapture)
{
    Record record;
    test_support::Temporary_file file;
    Notices notices;
    sim_board::Pin_capture capture(file.path(), record.path(), blink_pin, 10'000, notices.stream());
    const std::uint64_t t0 = capture.start().realtime_ns;
    record.start(t0);
    const std::uint64_t writes = sim_board::gpio_record_capacity - 2;
    for (std::uint64_t i = 1; i <= writes; ++i) {
        record.add(Gpio_function::digital_write, 8, static_cast<int>(i % 2), t0 + i * 1000);
    }
    ASSERT_TRUE(capture.finish());
    EXPECT_EQ(notices.text(), test_support::texts::capture_stopped(
                                  test_support::texts::capture_record_full("4096"), file.path(),
                                  "4094", test_support::texts::capture_pin_writes) +
                                  "\n");
    std::vector<test_support::Change> levels = pin_levels(file.path());
    ASSERT_EQ(levels.size(), writes + 1);
    EXPECT_EQ(levels.back().at_ns, writes * 1000);
}

} // namespace
