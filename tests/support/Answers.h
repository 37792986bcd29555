// A table of a client's answers, one row per line it prints ("QUESTION: ANSWER"), in its
// order, whose reference is the emulated Raspberry Pi 4 (machines/raspi/raspi4): each row
// holds the Pi's answer and, where another answers otherwise, what and why (a real Pi,
// where QEMU does not model what the question asks; the simulated board, where it does not
// yet answer as a Pi; the SPI box, where its controller or device tree differ). The
// tables: Spidev_answers.h and Gpio_answers.h. Header-only.
#pragma once

#include "Cases.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Another's answer to a question, and why it is not the Pi's; none where it is the Pi's.
struct Otherwise {
    const char* answer = nullptr;
    const char* why = nullptr;
};

struct Answer : test_support::Named_case {
    const char* question;
    const char* pi;         // the emulated Pi 4's answer
    Otherwise real_pi = {}; // a real Pi's, where the emulated one cannot answer as it does
    Otherwise board = {};   // the simulated board's, where it does not yet answer as a Pi
    Otherwise box = {};     // the SPI box's, where its controller or device tree differ
    // What a real Pi answers, which the simulated board is to answer.
    const char* real() const { return real_pi.answer != nullptr ? real_pi.answer : pi; }
    // What the simulated board answers today.
    const char* simulated() const { return board.answer != nullptr ? board.answer : real(); }
    // What the SPI box answers.
    const char* on_box() const { return box.answer != nullptr ? box.answer : pi; }
};

// One printed line, as question and answer.
inline std::pair<std::string, std::string> split(const std::string& line)
{
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) {
        return {line, ""};
    }
    return {line.substr(0, colon), line.substr(colon + 2)};
}

// The row's place in its table, which is its line's place in the client's output.
inline std::size_t index_of(const std::vector<Answer>& rows, const Answer& row)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::string(rows[i].name) == row.name) {
            return i;
        }
    }
    return rows.size();
}

// The row of rows in a run of the client (lines, all it printed, from where) answers
// `expected`; why says why that is the answer there, where it is not the Pi's.
inline void expect_answer(const std::vector<Answer>& rows, const std::vector<std::string>& lines,
                          const Answer& row, const char* expected, const char* why,
                          const std::string& where)
{
    ASSERT_EQ(lines.size(), rows.size()) << where << ": the client printed " << lines.size()
                                         << " lines, the table has " << rows.size() << " rows";
    const std::size_t at = index_of(rows, row);
    ASSERT_LT(at, rows.size()) << row.name << " is not a row of the table";
    const auto [question, answer] = split(lines[at]);
    ASSERT_EQ(question, row.question) << where << ", line " << at + 1;
    EXPECT_EQ(answer, expected) << where << (why != nullptr ? ": " : "")
                                << (why != nullptr ? why : "") << "; the emulated Pi 4 answers "
                                << row.pi;
}

// Every line of a run of the client asks its row's question, in the table's order.
inline void expect_the_tables_questions(const std::vector<Answer>& rows,
                                        const std::vector<std::string>& lines)
{
    ASSERT_EQ(lines.size(), rows.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(split(lines[i]).first, rows[i].question) << "line " << i + 1;
    }
}

// A row of rows that says the simulated board answers otherwise than a Pi says an answer
// that is not the Pi's.
inline void expect_a_true_difference(const Answer& row)
{
    if (row.board.answer != nullptr) {
        EXPECT_STRNE(row.board.answer, row.real()) << "a difference that is none";
        EXPECT_NE(row.board.why, nullptr) << "a difference that says no why";
    }
}

} // namespace test_support
