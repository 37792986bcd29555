// The simulated /dev/spidev0.0 under a client that asks every question of the spidev
// interface (machines/spi_box/spidev_questions): each answer, one test per question, as
// Linux's spidev driver gives it on the Pi's controller (Spidev_answers.h; spi_box_test
// compares the same answers with the real kernel's).
#include "Spidev_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using spidev_answers::Answer;

// One run of the client for every question.
const std::vector<std::string>& lines()
{
    static const std::vector<std::string> printed = spidev_answers::simulated_lines();
    return printed;
}

TEST(SpidevQuestions, OneLinePerQuestionInTheTablesOrder)
{
    ASSERT_EQ(lines().size(), spidev_answers::table().size());
    for (std::size_t i = 0; i < lines().size(); ++i) {
        EXPECT_EQ(spidev_answers::split(lines()[i]).first, spidev_answers::table()[i].question)
            << "line " << i + 1;
    }
}

class SpidevAnswer : public testing::TestWithParam<Answer> {};

TEST_P(SpidevAnswer, AsTheKernelGivesItOnThePisController)
{
    const Answer& row = GetParam();
    const std::size_t at = spidev_answers::index_of(row);
    ASSERT_LT(at, lines().size()) << "the client printed " << lines().size() << " lines";
    const auto [question, answer] = spidev_answers::split(lines()[at]);
    ASSERT_EQ(question, row.question);
    EXPECT_EQ(answer, row.simulated);
}

INSTANTIATE_TEST_SUITE_P(Table, SpidevAnswer, testing::ValuesIn(spidev_answers::table()),
                         test_support::case_name);

} // namespace
