// The simulated /dev/spidev0.0 under a client that asks every question of the spidev
// interface (machines/spi_box/spidev_questions): each answer, one test per question, as
// Linux's spidev driver gives it on a Raspberry Pi (Spidev_answers.h, whose reference is
// the emulated Pi 4, which raspi_test asks), or the known difference that the row says.
#include "Spidev_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::Answer;

// One run of the client for every question.
const std::vector<std::string>& lines()
{
    static const std::vector<std::string> printed = test_support::simulated_lines();
    return printed;
}

TEST(SpidevQuestions, OneLinePerQuestionInTheTablesOrder)
{
    test_support::expect_the_tables_questions(test_support::table(), lines());
}

// As a real Pi answers, or on the rows that say so, as the simulated board does not yet
// answer otherwise: a row whose board now answers as the Pi fails until its difference
// goes from the table.
class SpidevAnswer : public testing::TestWithParam<Answer> {};

TEST_P(SpidevAnswer, AsTheKernelGivesItOnThePisController)
{
    const Answer& row = GetParam();
    test_support::expect_answer(lines(), row, row.simulated(), row.board.why,
                                "the simulated board");
    test_support::expect_a_true_difference(row);
}

INSTANTIATE_TEST_SUITE_P(Table, SpidevAnswer, testing::ValuesIn(test_support::table()),
                         test_support::case_name);

} // namespace
