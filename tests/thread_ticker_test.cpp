// thread_ticker end to end: the real program, its lines read as they come.
#include "Child.h"
#include "Settings.h"
#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sim_board::Outcome;
using ticker_run::Clock;
using ticker_run::half_sec;
using ticker_run::hello_world;

std::string whole(const std::vector<std::string>& texts)
{
    std::string text;
    for (const std::string& line : texts) {
        text += line + "\n";
    }
    return text;
}

// A worker's kth line cannot come before k intervals from the start, so the upper bounds
// hold on any machine; load only makes lines late, hence the loose lower bounds.
TEST(ThreadTickerOutput, TwoHalfSecsForEachHelloWorldAndNothingElse)
{
    const auto start = Clock::now();
    auto child = ticker_run::start("thread_ticker");
    const auto window = 4250ms;
    std::vector<ticker_run::Line> lines = ticker_run::read_until(*child, start, start + window);
    child->send(SIGTERM);
    Outcome outcome = child->wait(10s);

    ASSERT_FALSE(lines.empty()) << "no line within " << window.count() << " ms";
    EXPECT_GE(lines[0].at, 400ms)
        << "first line after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(lines[0].at).count() << " ms";
    EXPECT_EQ(lines[0].text, half_sec);

    std::vector<std::string> window_texts = ticker_run::texts(lines);
    std::size_t hellos = ticker_run::count(window_texts, hello_world);
    std::size_t halves = ticker_run::count(window_texts, half_sec);
    SCOPED_TRACE(whole(window_texts));
    EXPECT_LE(hellos, 4u);
    EXPECT_LE(halves, 8u);
    EXPECT_GE(hellos, 2u);
    EXPECT_GE(halves + 2, 2 * hellos);
    EXPECT_LE(halves, 2 * hellos + 2);

    // Neither "Main thread finished." nor a module's line, before or after the stop.
    EXPECT_EQ(ticker_run::strangers(ticker_run::texts(lines, outcome.out)),
              std::vector<std::string>{});
    EXPECT_TRUE(!outcome.exited && outcome.signal == SIGTERM) << sim_board::describe(outcome);
    EXPECT_EQ(outcome.err, "");
}

// Lines reach a file while the program runs, not only when it ends.
TEST(ThreadTickerOutput, LinesReachAFileAsTheyArePrinted)
{
    char path[] = "/tmp/thread_ticker_outXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    sim_board::Launch launch = ticker_run::launch("thread_ticker");
    launch.stdout_to = sim_board::Stdout_to::file;
    launch.stdout_file = path;

    std::string text;
    {
        sim_board::Child child(launch);
        const auto deadline = Clock::now() + 5s;
        while (text.empty() && Clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            std::ifstream in(path);
            std::getline(in, text);
        }
        child.send(SIGTERM);
        Outcome outcome = child.wait(10s);
        EXPECT_TRUE(!outcome.exited && outcome.signal == SIGTERM) << sim_board::describe(outcome);
        EXPECT_EQ(outcome.err, "");
    }
    unlink(path);
    EXPECT_EQ(text, half_sec);
}

struct Creation_failure {
    const char* name;
    const char* failing_call;
};

void PrintTo(const Creation_failure& c, std::ostream* os)
{
    *os << c.name;
}

class ThreadTickerCreationFailure : public testing::TestWithParam<Creation_failure> {};

// No waiting on a thread that was never made: one message, status 1, nothing printed.
TEST_P(ThreadTickerCreationFailure, ReportsAndExitsWithStatusOne)
{
    const std::string seam = sim_board::seam_path("libfail_pthread_create.so");
    auto child = ticker_run::start(
        "thread_ticker", {sim_board::preload_assignment(seam),
                          std::string("FAIL_PTHREAD_CREATE_AT=") + GetParam().failing_call,
                          ticker_run::with_option("ASAN_OPTIONS", "verify_asan_link_order=0")});
    Outcome outcome = child->wait(10s);
    EXPECT_TRUE(outcome.exited && outcome.status == 1) << sim_board::describe(outcome);
    EXPECT_EQ(outcome.err, "Cannot create thread: Resource temporarily unavailable\n");
    EXPECT_EQ(outcome.out, "");
}

INSTANTIATE_TEST_SUITE_P(, ThreadTickerCreationFailure,
                         testing::Values(Creation_failure{"first_thread", "1"},
                                         Creation_failure{"second_thread", "2"}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
