// How the test programs show a failure (tests/support/Failure_printer.h), on failures that
// GoogleTest itself words here: a short one as it is; a value longer than a screen around
// its first difference, with its length; a diff longer than a screen as its first
// differing line; a text of texts.txt on one side named with its file, and one that both
// sides hold, or none, not named.
#include "Failure_printer.h"
#include "Files.h"
#include "Program_lines.h"
#include "Texts.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using test_support::shown_failure;

// The message of the one failure that EXPECT_EQ(a, b) makes.
std::string failure_of(const std::string& a, const std::string& b)
{
    testing::TestPartResultArray results;
    {
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        EXPECT_EQ(a, b);
    }
    return results.size() == 1 ? results.GetTestPartResult(0).message() : "";
}

std::size_t longest_line(const std::string& text)
{
    std::size_t longest = 0;
    for (const std::string& line : test_support::lines_of(text)) {
        longest = std::max(longest, line.size());
    }
    return longest;
}

const std::string notice = "tests/support/texts.txt";

TEST(FailurePrinter, AShortFailureIsShownAsGoogleTestWordsIt)
{
    const std::string message = failure_of("a", "b");
    ASSERT_NE(message, "");
    EXPECT_EQ(shown_failure(message), message);
}

TEST(FailurePrinter, ALongValueIsShownAroundItsFirstDifference)
{
    const std::string same(5000, 'x');
    const std::string shown = shown_failure(failure_of(same + "A" + same, same + "B" + same));
    EXPECT_LE(longest_line(shown), 2 * test_support::screen_characters) << shown;
    EXPECT_NE(shown.find("xA"), std::string::npos) << shown;
    EXPECT_NE(shown.find("xB"), std::string::npos) << shown;
    EXPECT_NE(shown.find("10003 characters, shown around character 5001"), std::string::npos)
        << shown;
}

// (A diff of a few lines, GoogleTest's hunks around one different line, stays.)
TEST(FailurePrinter, ALongDiffGivesWayToTheFirstDifferentLine)
{
    std::string a;
    std::string b;
    for (int i = 0; i < 500; ++i) {
        a += "line " + std::to_string(i) + "\n";
        b += (i >= 300 ? "other " : "line ") + std::to_string(i) + "\n";
    }
    const std::string shown = shown_failure(failure_of(a, b));
    EXPECT_LT(test_support::lines_of(shown).size(), 20u) << shown;
    EXPECT_NE(shown.find("The first line that differs, line 301 (of 500 and 500):\n-line 300\n"
                         "+other 300"),
              std::string::npos)
        << shown;
}

TEST(FailurePrinter, ATextOnOneSideOnlyIsNamedWithItsFile)
{
    const std::string shown =
        shown_failure(failure_of("Valeur : 3\n", test_support::reading_line(3)));
    EXPECT_NE(shown.find(notice), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string("  reading_prefix \"") + test_support::texts::reading_prefix),
              std::string::npos)
        << shown;
}

TEST(FailurePrinter, ATextThatBothSidesHoldOrNoneIsNotNamed)
{
    EXPECT_EQ(
        shown_failure(failure_of(test_support::reading_line(3), test_support::reading_line(4)))
            .find(notice),
        std::string::npos);
    EXPECT_EQ(shown_failure(failure_of("plain", "words")).find(notice), std::string::npos);
}

TEST(FailurePrinter, ATextThatTheExpressionNamesIsNamed)
{
    const std::string shown = shown_failure(
        "Value of: line.starts_with(test_support::texts::reading_prefix)\n  Actual: false\n"
        "Expected: true");
    EXPECT_NE(shown.find(notice), std::string::npos) << shown;
    EXPECT_EQ(shown_failure("Value of: texts::reading_prefix_x\n").find(notice), std::string::npos);
}

} // namespace
