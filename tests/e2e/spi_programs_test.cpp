// Both SPI programs end to end on a simulated board that fails one of their requests: the
// message for it alone on standard error, status 1, the line of every cycle done before
// it, and no request after it.
#include "Cases.h"
#include "Program_cases.h"
#include "Program_lines.h"
#include "Spi_board.h"
#include "Spi_checks.h"
#include "Spi_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>

namespace {

using sim_board::Request_kind;
using test_support::Named_case;
namespace texts = test_support::texts;
using test_support::Spi_program;
using test_support::spi_programs;

// A request that the board fails, and the message a program must print for it.
struct Failure_case : Named_case {
    Request_kind kind;
    // Which request of that kind fails, from 1: of the configuration's, its own; of the
    // transfers, counted from the program's first, or with in_loop from its loop's first.
    int nth;
    bool in_loop;
    int error_number;
    std::string err;
};

const Failure_case failure_cases[] = {
    {"NotSpi", Request_kind::write_mode, 1, false, ENOTTY,
     texts::error_line(texts::spi_mode_failed, std::strerror(ENOTTY))},
    {"BitsPerWord", Request_kind::write_bits_per_word, 1, false, EINVAL,
     texts::error_line(texts::spi_bits_failed, std::strerror(EINVAL))},
    {"Speed", Request_kind::write_max_speed, 1, false, EINVAL,
     texts::error_line(texts::spi_speed_failed, std::strerror(EINVAL))},
    // adc_reader's configuration write; spi_sender's first cycle.
    {"FirstTransfer", Request_kind::transfer, 1, false, EIO,
     test_support::transfer_error(std::strerror(EIO))},
    {"FirstCycle", Request_kind::transfer, 1, true, ESHUTDOWN,
     test_support::transfer_error(std::strerror(ESHUTDOWN))},
    {"AfterThreeCycles", Request_kind::transfer, 4, true, ESHUTDOWN,
     test_support::transfer_error(std::strerror(ESHUTDOWN))},
    {"AfterTwentyCycles", Request_kind::transfer, 21, true, EIO,
     test_support::transfer_error(std::strerror(EIO))},
};

// How many requests a program makes up to the failed one, with it: the configuration's
// three come first, in the order of test_support::configuration_requests.
std::size_t requests_issued(Request_kind kind, std::size_t nth)
{
    const auto& configuration = test_support::configuration_requests;
    if (kind == Request_kind::transfer) {
        return std::size(configuration) + nth;
    }
    const auto* at = std::find(std::begin(configuration), std::end(configuration), kind);
    return static_cast<std::size_t>(at - std::begin(configuration)) + 1;
}

class SpiFailures : public testing::TestWithParam<std::tuple<Spi_program, Failure_case>> {};

TEST_P(SpiFailures, ReportOnceAndExitWithStatusOne)
{
    const auto& [program, c] = GetParam();
    const std::size_t nth =
        static_cast<std::size_t>(c.nth) + (c.in_loop ? program.setup_transfers() : std::size_t{0});
    // Every cycle done before a transfer of the loop failed printed its line.
    const std::size_t cycles_done =
        c.kind == Request_kind::transfer && nth > program.setup_transfers()
            ? nth - 1 - program.setup_transfers()
            : 0;
    sim_board::Spi_board board;
    board.fail(c.kind, static_cast<int>(nth), c.error_number);
    const test_support::Outcome outcome = test_support::run(board, program.name);

    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(board.requests().size(), requests_issued(c.kind, nth));
    EXPECT_EQ(outcome.out, test_support::repeated(program.line, cycles_done));
}

INSTANTIATE_TEST_SUITE_P(Programs, SpiFailures,
                         testing::Combine(testing::ValuesIn(spi_programs),
                                          testing::ValuesIn(failure_cases)),
                         test_support::case_name);

} // namespace
