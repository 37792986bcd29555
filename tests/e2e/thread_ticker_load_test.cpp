// thread_ticker with every core kept busy by other processes: its lines stay whole. A row
// of the stopped runs of thread_ticker_test, apart since it must run alone.
#include "Cases.h"
#include "Child.h"
#include "Ticker_checks.h"
#include "Ticker_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One process spinning on each core for as long as this object lives; each one ends by
// itself after a minute of processor time, should this process die first.
class Busy_cores {
  public:
    Busy_cores()
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            spinners_.push_back(test_support::start(test_support::native_launch(
                "/bin/sh", {"-c", "ulimit -t 60; while :; do :; done"})));
        }
    }
    std::size_t size() const { return spinners_.size(); }

  private:
    std::vector<std::unique_ptr<test_support::Child>> spinners_; // killed when they go
};

void a_line_of_each_kind(const test_support::Stopped_run& run)
{
    EXPECT_GE(test_support::count(run.texts, test_support::texts::hello_world), 1u);
    EXPECT_GE(test_support::count(run.texts, test_support::texts::half_sec), 2u);
}

class ThreadTickerStopped : public testing::TestWithParam<test_support::Stopped_ticker_case> {};

TEST_P(ThreadTickerStopped, OnlyWholeTickerLinesThenTheEndBySigterm)
{
    Busy_cores busy;
    ASSERT_EQ(busy.size(), std::max(1u, std::thread::hardware_concurrency()));
    test_support::expect_stopped_ticker(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, ThreadTickerStopped,
                         testing::Values(test_support::Stopped_ticker_case{
                             "UnderLoad", {}, 4000ms, a_line_of_each_kind}),
                         test_support::case_name);

} // namespace
