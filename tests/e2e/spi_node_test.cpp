// Both SPI programs on a simulated board without /dev/spidev0.0: the open message alone and
// status 1, nothing on standard output.
#include "Cases.h"
#include "Spi_board.h"
#include "Spi_checks.h"
#include "Spi_run.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

class SpiNodeMissing : public testing::TestWithParam<const char*> {};

TEST_P(SpiNodeMissing, OnlyTheOpenMessageAndStatusOne)
{
    if (test_support::real_spi_device_present()) {
        GTEST_SKIP() << "this machine has a real /dev/spidev0.0, which the testbed passes through";
    }
    sim_board::Spi_board board(sim_board::Spi_board::Node::absent);
    test_support::Outcome outcome = test_support::run(board, GetParam());
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, test_support::texts::error_line(test_support::texts::spi_open_failed,
                                                           std::strerror(ENOENT)));
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiNodeMissing, testing::Values("adc_reader", "spi_sender"),
                         test_support::case_name);

} // namespace
