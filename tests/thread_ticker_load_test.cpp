// thread_ticker with every core kept busy by other processes: its lines stay whole.
#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using ticker_run::Clock;

// One process spinning on each core for as long as this object lives.
class Busy_cores {
  public:
    Busy_cores()
    {
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                alarm(60); // never outlives a test that dies
                volatile unsigned long spins = 0;
                for (;;) {
                    spins = spins + 1;
                }
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~Busy_cores()
    {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Busy_cores(const Busy_cores&) = delete;
    Busy_cores& operator=(const Busy_cores&) = delete;
    std::size_t size() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

TEST(ThreadTickerUnderLoad, EveryLineIsOneWholeTickerLine)
{
    std::vector<std::string> texts;
    test_support::Outcome outcome;
    {
        Busy_cores busy;
        ASSERT_EQ(busy.size(), std::max(1u, std::thread::hardware_concurrency()));
        const auto start = Clock::now();
        auto child = ticker_run::start("thread_ticker");
        std::vector<ticker_run::Line> lines = ticker_run::read_until(*child, start, start + 4s);
        child->send(SIGTERM);
        outcome = child->wait(20s);
        texts = ticker_run::texts(lines, outcome.out);
    }
    EXPECT_EQ(ticker_run::strangers(texts), std::vector<std::string>{});
    EXPECT_GE(ticker_run::count(texts, ticker_run::hello_world), 1u);
    EXPECT_GE(ticker_run::count(texts, ticker_run::half_sec), 2u);
    EXPECT_EQ(test_support::describe(outcome), test_support::ended_by(SIGTERM));
    EXPECT_EQ(outcome.err, "");
}

} // namespace
