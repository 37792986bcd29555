#include "Failure_printer.h"

#include "Texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace test_support {

namespace {

constexpr const char* texts_source = "tests/support/texts.txt";
// Around a value's first difference: this much before it, this much from it.
constexpr std::size_t before_difference = 60;
constexpr std::size_t from_difference = 160;
// A diff, or what else the failure says, longer than a screen: its first lines.
constexpr std::size_t diff_lines_kept = 16;
constexpr std::size_t lines_kept = 40;
// The shortest part of a text looked for in a value: shorter ones are found by chance.
constexpr std::size_t shortest_piece = 6;

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t i = from; i < to; ++i) {
        text += (i > from ? "\n" : "") + lines[i];
    }
    return text;
}

// The lines GoogleTest splits a printed value into for its diff: a string's at each
// escaped line end, the quotes around it left out.
std::vector<std::string> diff_lines_of(const std::string& value)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t end = value.size();
    if (end > 2 && value.front() == '"' && value.back() == '"') {
        ++start;
        --end;
    }
    bool escaped = false;
    for (std::size_t i = start; i + 1 < end; ++i) {
        if (escaped) {
            escaped = false;
            if (value[i] == 'n') {
                lines.push_back(value.substr(start, i - start - 1));
                start = i + 1;
            }
        } else {
            escaped = value[i] == '\\';
        }
    }
    lines.push_back(value.substr(start, end - start));
    return lines;
}

std::size_t first_difference(const std::string& a, const std::string& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    return static_cast<std::size_t>(
        std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin()).first -
        a.begin());
}

// The part of value around character at, "..." where it is cut.
std::string window(const std::string& value, std::size_t at)
{
    const std::size_t start = at > before_difference ? at - before_difference : 0;
    const std::size_t end = std::min(value.size(), at + from_difference);
    return (start > 0 ? "..." : "") + value.substr(start, end - start) +
           (end < value.size() ? "..." : "");
}

// A value as shown: whole, or, longer than a screen, around its first difference from the
// other side's.
std::string shown_value(const std::string& value, const std::string& other)
{
    if (value.size() <= screen_characters) {
        return value;
    }
    const std::size_t at = first_difference(value, other);
    return window(value, at) + " (" + std::to_string(value.size()) +
           " characters, shown around character " + std::to_string(at) +
           ", the first that differs from the other side's)";
}

std::string shown_line(const std::string& line)
{
    return line.size() <= screen_characters
               ? line
               : window(line, 0) + " (" + std::to_string(line.size()) + " characters)";
}

// lines as shown: each line not longer than a screen, and at most `kept` of them.
void add_lines(std::vector<std::string>& shown, const std::vector<std::string>& lines,
               std::size_t kept, const char* what)
{
    for (std::size_t i = 0; i < lines.size() && i < kept; ++i) {
        shown.push_back(shown_line(lines[i]));
    }
    if (lines.size() > kept) {
        shown.push_back("... and " + std::to_string(lines.size() - kept) + " more lines of " +
                        what);
    }
}

// The first line where the two values differ, each side's ("-" the first, "+" the second),
// in place of a diff longer than a screen.
void add_first_different_line(std::vector<std::string>& shown, const std::string* values)
{
    const std::vector<std::string> lines[2] = {diff_lines_of(values[0]), diff_lines_of(values[1])};
    std::size_t at = 0;
    while (at < lines[0].size() && at < lines[1].size() && lines[0][at] == lines[1][at]) {
        ++at;
    }
    shown.push_back("The first line that differs, line " + std::to_string(at + 1) + " (of " +
                    std::to_string(lines[0].size()) + " and " + std::to_string(lines[1].size()) +
                    "):");
    for (int side = 0; side < 2; ++side) {
        const char* mark = side == 0 ? "-" : "+";
        if (at < lines[side].size()) {
            const std::string& other = at < lines[1 - side].size() ? lines[1 - side][at] : "";
            shown.push_back(mark + shown_value(lines[side][at], other));
        } else {
            shown.push_back(std::string(mark) + "(no more lines)");
        }
    }
}

// A text of texts.txt, and the parts of it that hold no varying word, as they stand in a
// failure: as they are (in what a test streams) and as GoogleTest prints them in a value.
struct Text_parts {
    std::string name;
    std::string shown; // its words as {word}
    std::vector<std::pair<std::string, std::string>> pieces;
};

std::string printed(const std::string& text)
{
    std::string value = testing::PrintToString(text);
    return value.size() >= 2 ? value.substr(1, value.size() - 2) : value;
}

const std::vector<Text_parts>& every_text()
{
    static const std::vector<Text_parts> texts = [] {
        std::vector<Text_parts> parts;
        for (const texts::Entry& entry : texts::all()) {
            Text_parts text{entry.name, "", {}};
            std::vector<std::string> words;
            std::vector<std::string> markers;
            for (const char* placeholder : entry.placeholders) {
                words.push_back(std::string("{") + placeholder + "}");
                markers.emplace_back("\x1E");
            }
            text.shown = printed(entry.make(words));
            for (const std::string& piece : split_lines([&] {
                     std::string marked = entry.make(markers);
                     std::replace(marked.begin(), marked.end(), '\n', '\x1F');
                     std::replace(marked.begin(), marked.end(), '\x1E', '\n');
                     return marked;
                 }())) {
                std::string raw = piece;
                std::replace(raw.begin(), raw.end(), '\x1F', '\n');
                if (raw.size() >= shortest_piece) {
                    text.pieces.emplace_back(raw, printed(raw));
                }
            }
            parts.push_back(std::move(text));
        }
        return parts;
    }();
    return texts;
}

bool holds(const std::string& value, const std::pair<std::string, std::string>& piece)
{
    return value.find(piece.second) != std::string::npos ||
           value.find(piece.first) != std::string::npos;
}

// The texts of a failure: named in it as texts::NAME, or, given the two sides of an
// equality, with a part on one side only.
std::vector<const Text_parts*> texts_of(const std::string& message, const std::string* sides)
{
    std::vector<const Text_parts*> found;
    for (const Text_parts& text : every_text()) {
        bool named = false;
        const std::string mention = "texts::" + text.name;
        for (std::size_t at = message.find(mention); at != std::string::npos && !named;
             at = message.find(mention, at + 1)) {
            const std::size_t end = at + mention.size();
            const char next = end < message.size() ? message[end] : ' ';
            named = !(std::isalnum(static_cast<unsigned char>(next)) != 0 || next == '_');
        }
        const bool one_sided =
            sides != nullptr &&
            std::any_of(text.pieces.begin(), text.pieces.end(), [&](const auto& piece) {
                return holds(sides[0], piece) != holds(sides[1], piece);
            });
        if (named || one_sided) {
            found.push_back(&text);
        }
    }
    return found;
}

// An equality's failure, as GoogleTest words it: the two expressions, each with its value
// when that is not the expression itself, maybe a diff of the values, then what the test
// streamed.
struct Equality {
    std::size_t expression_line[2] = {0, 0};
    bool value_line[2] = {false, false};
    std::string values[2];
    std::size_t end = 0;  // the line after the values
    std::string diff;     // as GoogleTest made it, or empty
    std::string streamed; // after the diff
};

bool read_equality(const std::vector<std::string>& lines, const std::string& message,
                   Equality& equality)
{
    if (lines.empty() || lines[0] != "Expected equality of these values:") {
        return false;
    }
    std::size_t i = 1;
    for (int side = 0; side < 2; ++side) {
        if (i >= lines.size() || !lines[i].starts_with("  ") || lines[i].starts_with("    ")) {
            return false;
        }
        equality.expression_line[side] = i;
        equality.values[side] = lines[i].substr(2);
        ++i;
        if (i < lines.size() && lines[i].starts_with("    Which is: ")) {
            equality.value_line[side] = true;
            equality.values[side] = lines[i].substr(14);
            ++i;
        }
    }
    equality.end = i;
    const std::size_t head = joined(lines, 0, i).size();
    std::string rest = message.substr(head);
    if (rest.starts_with("\nWith diff:\n")) {
        const std::string diff = testing::internal::edit_distance::CreateUnifiedDiff(
            diff_lines_of(equality.values[0]), diff_lines_of(equality.values[1]));
        if (rest.compare(12, diff.size(), diff) != 0) {
            return false;
        }
        equality.diff = diff;
        rest = rest.substr(12 + diff.size());
    }
    equality.streamed = rest.starts_with("\n") ? rest.substr(1) : rest;
    return true;
}

// What a test program prints for each failure: GoogleTest's own printer, given each failure
// as shown_failure shows it.
class Short_failures : public testing::TestEventListener {
  public:
    explicit Short_failures(testing::TestEventListener* printer) : printer_(printer) {}

    void OnTestPartResult(const testing::TestPartResult& result) override
    {
        if (!result.failed()) {
            printer_->OnTestPartResult(result);
            return;
        }
        const std::string shown = shown_failure(result.message());
        printer_->OnTestPartResult(testing::TestPartResult(result.type(), result.file_name(),
                                                           result.line_number(), shown.c_str()));
    }

    void OnTestProgramStart(const testing::UnitTest& unit) override
    {
        printer_->OnTestProgramStart(unit);
    }
    void OnTestIterationStart(const testing::UnitTest& unit, int iteration) override
    {
        printer_->OnTestIterationStart(unit, iteration);
    }
    void OnEnvironmentsSetUpStart(const testing::UnitTest& unit) override
    {
        printer_->OnEnvironmentsSetUpStart(unit);
    }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest& unit) override
    {
        printer_->OnEnvironmentsSetUpEnd(unit);
    }
    void OnTestSuiteStart(const testing::TestSuite& suite) override
    {
        printer_->OnTestSuiteStart(suite);
    }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    void OnTestCaseStart(const testing::TestCase& suite) override
    {
        printer_->OnTestCaseStart(suite);
    }
#endif
    void OnTestStart(const testing::TestInfo& info) override
    {
        printer_->OnTestStart(info);
    }
    void OnTestDisabled(const testing::TestInfo& info) override
    {
        printer_->OnTestDisabled(info);
    }
    void OnTestEnd(const testing::TestInfo& info) override
    {
        printer_->OnTestEnd(info);
    }
    void OnTestSuiteEnd(const testing::TestSuite& suite) override
    {
        printer_->OnTestSuiteEnd(suite);
    }
#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    void OnTestCaseEnd(const testing::TestCase& suite) override
    {
        printer_->OnTestCaseEnd(suite);
    }
#endif
    void OnEnvironmentsTearDownStart(const testing::UnitTest& unit) override
    {
        printer_->OnEnvironmentsTearDownStart(unit);
    }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest& unit) override
    {
        printer_->OnEnvironmentsTearDownEnd(unit);
    }
    void OnTestIterationEnd(const testing::UnitTest& unit, int iteration) override
    {
        printer_->OnTestIterationEnd(unit, iteration);
    }
    void OnTestProgramEnd(const testing::UnitTest& unit) override
    {
        printer_->OnTestProgramEnd(unit);
    }

  private:
    std::unique_ptr<testing::TestEventListener> printer_;
};

} // namespace

std::string shown_failure(const std::string& message)
{
    const std::vector<std::string> lines = split_lines(message);
    std::vector<std::string> shown;
    Equality equality;
    const bool is_equality = read_equality(lines, message, equality);
    if (is_equality) {
        shown.push_back(lines[0]);
        for (int side = 0; side < 2; ++side) {
            const std::string& other = equality.values[1 - side];
            const std::string& expression = lines[equality.expression_line[side]];
            if (equality.value_line[side]) {
                shown.push_back(shown_line(expression));
                shown.push_back("    Which is: " + shown_value(equality.values[side], other));
            } else {
                shown.push_back("  " + shown_value(equality.values[side], other));
            }
        }
        if (!equality.diff.empty()) {
            std::vector<std::string> diff = split_lines(equality.diff);
            if (!diff.empty() && diff.back().empty()) {
                diff.pop_back();
            }
            if (diff.size() <= diff_lines_kept) {
                shown.emplace_back("With diff:");
                add_lines(shown, diff, diff_lines_kept, "the diff");
            } else {
                add_first_different_line(shown, equality.values);
            }
        }
        if (!equality.streamed.empty()) {
            add_lines(shown, split_lines(equality.streamed), lines_kept, "the message");
        }
    } else {
        add_lines(shown, lines, lines_kept, "the message");
    }

    const std::vector<const Text_parts*> texts =
        texts_of(message, is_equality ? equality.values : nullptr);
    if (!texts.empty()) {
        shown.push_back(std::string("The expectation holds texts of ") + texts_source +
                        ", where the programs' texts are said:");
        std::transform(
            texts.begin(), texts.end(), std::back_inserter(shown),
            [](const Text_parts* text) { return "  " + text->name + " \"" + text->shown + "\""; });
    }
    std::string text = joined(shown, 0, shown.size());
    // GoogleTest after 1.12 (Debian 13's) ends a failure's message with a line end: kept.
    if (message.ends_with('\n') && !text.ends_with('\n')) {
        text += '\n';
    }
    return text;
}

void print_failures_shortly()
{
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    testing::TestEventListener* printer = listeners.default_result_printer();
    if (printer != nullptr) {
        listeners.Release(printer);
        listeners.Append(new Short_failures(printer));
    }
}

} // namespace test_support
