// The board seeing writes into its sysfs: a program on the board writing a watched file,
// each file its own callback with the text written, and every write closed before
// catch_up() handled when it returns.
#include "Child.h"
#include "Environment.h"
#include "Spi_board.h"
#include "Sysfs_watch.h"
#include "Testbed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using sim_board::Sysfs_watch;

constexpr const char* unbind = "/sys/bus/spi/drivers/spidev/unbind";
constexpr const char* pull = "/sys/bus/gpio/devices/gpiochip0/sim_gpio17/pull";

// The texts each file's callback was given, in order.
class Written {
  public:
    sim_board::Sysfs_written into(const std::string& path)
    {
        return [this, path](const std::string& text) {
            const std::lock_guard<std::mutex> hold(lock_);
            seen_.push_back(path + ": " + text);
        };
    }
    std::vector<std::string> seen() const
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<std::string> seen_;
};

struct SysfsWatch : testing::Test {
    sim_board::Spi_board board{sim_board::Spi_board::Node::absent};
    Sysfs_watch watch{board.testbed()};
    Written written;
};

TEST_F(SysfsWatch, AProgramOnTheBoardWritingAFileGivesItsCallbackTheText)
{
    watch.watch(unbind, written.into("unbind"));
    watch.watch(pull, written.into("pull"), "pull-down\n");
    test_support::Launch shell = test_support::native_launch(
        "/bin/sh", {"-c", std::string("cat ") + pull + "; echo spi0.0 > " + unbind +
                              "; printf pull-up > " + pull});
    shell.environment =
        sim_board::testbed_environment(board.testbed(), {sim_board::preload_library()});
    const test_support::Outcome outcome = test_support::run(shell);
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, "pull-down\n"); // the contents it was made with
    watch.catch_up();
    EXPECT_EQ(written.seen(), (std::vector<std::string>{"unbind: spi0.0\n", "pull: pull-up"}));
}

TEST_F(SysfsWatch, EveryWriteClosedBeforeCatchUpIsHandledWhenItReturns)
{
    watch.watch(pull, written.into("pull"));
    constexpr int writes = 300;
    for (int i = 1; i <= writes; ++i) {
        std::ofstream(watch.file(pull)) << i;
        watch.catch_up();
        ASSERT_EQ(written.seen().size(), static_cast<std::size_t>(i)) << "write " << i;
        EXPECT_EQ(written.seen().back(), "pull: " + std::to_string(i));
    }
}

// Writes that follow one another faster than the board reads them: the last is seen
// last, and no text is one that was never written (such as the empty file of an open).
TEST_F(SysfsWatch, OfWritesInARowTheLastIsSeenLast)
{
    watch.watch(pull, written.into("pull"));
    test_support::Launch shell = test_support::native_launch(
        "/bin/sh", {"-c", std::string("for i in 1 2 3 4 5 6 7 8 9; do echo $i > ") + pull +
                              "; done; echo pull-up > " + pull});
    shell.environment =
        sim_board::testbed_environment(board.testbed(), {sim_board::preload_library()});
    const test_support::Outcome outcome = test_support::run(shell);
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << outcome.err;
    watch.catch_up();
    const std::vector<std::string> seen = written.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "pull: pull-up\n");
    for (const std::string& text : seen) {
        EXPECT_TRUE(text == "pull: pull-up\n" ||
                    (text.size() == 8 && text[6] >= '1' && text[6] <= '9' && text[7] == '\n'))
            << text;
    }
}

TEST_F(SysfsWatch, AWriteIsHandledWithoutCatchUpByTheWatchsOwnThread)
{
    watch.watch(pull, written.into("pull"));
    std::ofstream(watch.file(pull)) << "pull-up";
    EXPECT_TRUE(
        test_support::eventually([&] { return !written.seen().empty(); }, "the write handled"));
}

TEST(SysfsWatchFile, AFileThatCannotBeMadeIsRefusedWithItsPath)
{
    sim_board::Spi_board board{sim_board::Spi_board::Node::absent};
    Sysfs_watch watch{board.testbed()};
    watch.watch("/sys/a_file", [](const std::string&) {});
    try {
        watch.watch("/sys/a_file/below_a_file", [](const std::string&) {});
        FAIL() << "watched";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("/sys/a_file/below_a_file"), std::string::npos)
            << error.what();
    }
}

} // namespace
