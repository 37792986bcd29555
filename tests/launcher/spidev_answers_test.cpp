// The simulated /dev/spidev0.0 under a client that asks every question of the spidev
// interface (machines/spi_box/spidev_questions): each answer, one test per question, as
// Linux's spidev driver gives it on the Pi's controller (Spidev_answers.h; spi_box_test
// compares the same answers with the real kernel's).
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
    ASSERT_EQ(lines().size(), test_support::table().size());
    for (std::size_t i = 0; i < lines().size(); ++i) {
        EXPECT_EQ(test_support::split(lines()[i]).first, test_support::table()[i].question)
            << "line " << i + 1;
    }
}

class SpidevAnswer : public testing::TestWithParam<Answer> {};

TEST_P(SpidevAnswer, AsTheKernelGivesItOnThePisController)
{
    const Answer& row = GetParam();
    const std::size_t at = test_support::index_of(row);
    ASSERT_LT(at, lines().size()) << "the client printed " << lines().size() << " lines";
    const auto [question, answer] = test_support::split(lines()[at]);
    ASSERT_EQ(question, row.question);
    EXPECT_EQ(answer, row.simulated);
}

INSTANTIATE_TEST_SUITE_P(Table, SpidevAnswer, testing::ValuesIn(test_support::table()),
                         test_support::case_name);

} // namespace
