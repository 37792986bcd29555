// The simulated GPIO controller under a client that asks every question of the GPIO
// character device, uAPI v2 and v1 (machines/raspi/gpio_questions), run by the launcher:
// each answer, one test per question, as Linux's gpiolib gives it on a Raspberry Pi 4
// (Gpio_answers.h, whose reference is the emulated Pi 4, which raspi_test asks), or the
// known difference that the row says.
#include "Gpio_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::Answer;
namespace gpio_answers = test_support::gpio_answers;

// One run of the client for every question.
const std::vector<std::string>& lines()
{
    static const std::vector<std::string> printed = gpio_answers::simulated_lines();
    return printed;
}

TEST(GpioQuestions, OneLinePerQuestionInTheTablesOrder)
{
    test_support::expect_the_tables_questions(gpio_answers::table(), lines());
}

// As a real Pi answers, or on the rows that say so, as the simulated board does not yet
// answer otherwise: a row whose board now answers as the Pi fails until its difference
// goes from the table.
class GpioAnswer : public testing::TestWithParam<Answer> {};

TEST_P(GpioAnswer, AsTheKernelGivesItOnThePisController)
{
    const Answer& row = GetParam();
    gpio_answers::expect_answer(lines(), row, row.simulated(), row.board.why,
                                "the simulated board");
    test_support::expect_a_true_difference(row);
}

INSTANTIATE_TEST_SUITE_P(Table, GpioAnswer, testing::ValuesIn(gpio_answers::table()),
                         test_support::case_name);

} // namespace
