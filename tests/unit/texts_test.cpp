// The texts the tests expect, as the build makes them from tests/support/texts.txt with its
// one reader (texts.cmake): as the C++ tests have them (Texts.h) and as the scripts have
// them (the generated texts.sh's text, under each shell that sources it: bash for the
// tests' scripts, dash as /bin/sh, and busybox's sh alone as on the emulated machines): the
// same bytes for every text, and for every form that the format allows (texts_test.txt,
// made into Texts_forms.h and texts_forms.sh the same way). A text asked for with too few
// or too many words and a name the file lacks fail loudly; a data file out of its format,
// or none, stops the generator at the line and leaves no table behind.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Settings.h"
#include "Texts.h"
#include "Texts_forms.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace {

using test_support::Outcome;

const std::string texts_file = test_support::checkout_path("tests/support/texts.txt");
const std::string texts_shell = test_support::build_tree_path(TEXTS_SHELL);
const std::string forms_shell = test_support::build_tree_path(FORMS_SHELL);
const std::string generator = test_support::checkout_path("tests/support/texts.cmake");

// A text as the generated header has it: the shell table made beside it, its name, how
// many words it takes and what it is with them.
struct Text {
    std::string shell_table;
    std::string name;
    std::size_t words;
    std::string (*make)(const std::vector<std::string>& arguments);
};

template <typename Entries>
void add_texts(std::vector<Text>& texts, const std::string& file, const Entries& entries)
{
    for (const auto& entry : entries) {
        texts.push_back({file, entry.name, entry.placeholders.size(), entry.make});
    }
}

std::vector<Text> every_text()
{
    std::vector<Text> texts;
    add_texts(texts, texts_shell, test_support::texts::all());
    add_texts(texts, forms_shell, text_forms::all());
    return texts;
}

// Words for a text's varying parts, each of what a word may hold that a shell or awk could
// take otherwise: an option's dash, an assignment, escapes and printf's conversions, braces,
// an accent, a colon and blanks at the end; one of them empty.
std::vector<std::string> words_for(std::size_t count)
{
    const std::vector<std::string> kinds = {"-v x=1 é: \\n %s {word}  ", "",
                                            "$HOME `true` ;[2] \\\\ \"'"};
    std::vector<std::string> words;
    for (std::size_t i = 0; i < count; ++i) {
        words.push_back(kinds[i % kinds.size()] + std::to_string(i));
    }
    return words;
}

// A shell that sources the shell table, and how to start it.
struct Shell : test_support::Named_case {
    const char* program;
    std::vector<std::string> first_words; // before -c
};

// busybox alone, as a guest has it: PATH a folder of busybox's applets and nothing else.
class Busybox_applets {
  public:
    Busybox_applets()
    {
        for (const char* applet : {"printf", "cat", "sh"}) {
            EXPECT_EQ(symlink("/bin/busybox", folder_.path(applet).c_str()), 0) << applet;
        }
    }
    std::string path_setting() const { return "PATH=" + folder_.path(); }

  private:
    test_support::Temporary_folder folder_;
};

class TextReader : public testing::TestWithParam<Shell> {
  protected:
    void SetUp() override
    {
        test_support::need_tool(access(GetParam().program, X_OK) == 0
                                    ? ""
                                    : std::string(GetParam().program) + " is missing");
    }

    // text NAME WORDS... as a strict script calls it (set -eu), with the shell table sourced.
    Outcome text(const std::string& table, const std::string& name,
                 const std::vector<std::string>& words) const
    {
        std::vector<std::string> arguments = GetParam().first_words;
        arguments.insert(arguments.end(),
                         {"-c", "set -eu; . \"$1\"; shift; text \"$@\"", "sh", table, name});
        arguments.insert(arguments.end(), words.begin(), words.end());
        test_support::Launch launch = test_support::native_launch(GetParam().program, arguments);
        if (std::string(GetParam().program) == "/bin/busybox") {
            launch.environment.push_back(applets_.path_setting());
        }
        return test_support::run(launch);
    }

  private:
    Busybox_applets applets_;
};

TEST_P(TextReader, GivesTheBytesOfTheHeaderForEveryText)
{
    for (const Text& t : every_text()) {
        const std::vector<std::string> words = words_for(t.words);
        const Outcome outcome = text(t.shell_table, t.name, words);
        EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(0)) << t.name;
        EXPECT_EQ(outcome.out, t.make(words)) << t.name;
        EXPECT_EQ(outcome.err, "") << t.name;
    }
}

TEST_P(TextReader, AWordTooFewOrTooManyFailsNamingTheText)
{
    for (const Text& t : every_text()) {
        std::vector<std::size_t> counts = {t.words + 1};
        if (t.words > 0) {
            counts.push_back(t.words - 1);
        }
        for (const std::size_t count : counts) {
            const Outcome outcome = text(t.shell_table, t.name, words_for(count));
            EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(2))
                << t.name << " with " << count;
            EXPECT_EQ(outcome.out, "") << t.name << " with " << count;
            EXPECT_NE(outcome.err.find(t.name + " takes " + std::to_string(t.words) + " argument"),
                      std::string::npos)
                << outcome.err;
        }
    }
}

// The name, and the data file that lacks it, where the text would be added.
TEST_P(TextReader, ANameTheFileLacksFails)
{
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{}, {"a word"}}) {
        const Outcome outcome = text(texts_shell, "no_such_text", words);
        EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(2));
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "text: no text no_such_text in " + texts_file + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, TextReader,
                         testing::Values(Shell{"Bash", "/bin/bash", {}},
                                         Shell{"Dash", "/bin/dash", {}},
                                         Shell{"Busybox", "/bin/busybox", {"sh"}}),
                         test_support::case_name);

// text with each run of blanks and line ends one blank.
std::string single_blanks(const std::string& text)
{
    std::string single;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (!blank || single.empty() || single.back() != ' ') {
            single += blank ? ' ' : c;
        }
    }
    return single;
}

// The generator run on a data file, making its two tables in a folder of the test's.
class Generator_run {
  public:
    explicit Generator_run(const std::string& data) : data_(data) {}

    Outcome run() const
    {
        return test_support::run(test_support::native_launch(
            WORKBENCH_CMAKE, {"-DTEXTS=" + data_, "-DHEADER=" + header(), "-DSHELL=" + shell(),
                              "-DNAMESPACE=forms", "-P", generator}));
    }
    std::string header() const { return tables_.path("Texts.h"); }
    std::string shell() const { return tables_.path("texts.sh"); }

    // Neither table is there.
    void expect_no_table() const
    {
        EXPECT_NE(access(header().c_str(), F_OK), 0) << "a header is left: " << header();
        EXPECT_NE(access(shell().c_str(), F_OK), 0) << "a shell table is left: " << shell();
    }

  private:
    std::string data_;
    test_support::Temporary_folder tables_;
};

// The generator's failure names the file and, where there is one, the line.
void expect_stopped_at(const Outcome& outcome, const std::string& where)
{
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    // CMake breaks a long message at blanks and indents it: blanks are compared as one.
    EXPECT_NE(single_blanks(outcome.err).find(single_blanks(where)), std::string::npos)
        << outcome.err;
}

// A data file out of its format: the build's generator stops at the line, naming the file
// and the line, and leaves no table for the tests or the scripts to read, not even the
// ones it made of the file before it went out of format.
struct Malformed_case : test_support::Named_case {
    const char* lines;
    std::size_t line; // the line the generator names
};

class TextsOutOfFormat : public testing::TestWithParam<Malformed_case> {
  protected:
    void SetUp() override { write_data(GetParam().lines); }
    void write_data(const std::string& lines) const
    {
        std::ofstream(data_.path(), std::ios::binary | std::ios::trunc) << lines;
    }
    std::string where() const { return data_.path() + ":" + std::to_string(GetParam().line) + ":"; }

    test_support::Temporary_file data_;
    Generator_run generator_{data_.path()};
};

TEST_P(TextsOutOfFormat, TheGeneratorStopsAtTheLine)
{
    expect_stopped_at(generator_.run(), where());
    generator_.expect_no_table();
}

// A script that sources the table made before the file went out of format fails, rather
// than reading texts that the file no longer says.
TEST_P(TextsOutOfFormat, TheReaderFails)
{
    write_data("a \"an earlier text\"\n");
    ASSERT_EQ(test_support::describe(generator_.run()), test_support::exited_with(0));
    const std::string script = ". \"$1\" && text a";
    ASSERT_EQ(test_support::run(
                  test_support::native_launch("/bin/sh", {"-c", script, "sh", generator_.shell()}))
                  .out,
              "an earlier text");

    write_data(GetParam().lines);
    expect_stopped_at(generator_.run(), where());
    generator_.expect_no_table();
    const Outcome outcome = test_support::run(
        test_support::native_launch("/bin/sh", {"-c", script, "sh", generator_.shell()}));
    EXPECT_NE(test_support::describe(outcome), test_support::exited_with(0));
    EXPECT_EQ(outcome.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TextsOutOfFormat,
    testing::Values(Malformed_case{"NoQuotes", "a text\n", 1},
                    Malformed_case{"NoClosingQuote", "# a comment\na \"text\n", 2},
                    Malformed_case{"NoBlankAfterTheName", "a\"text\"\n", 1},
                    Malformed_case{"AnUpperCaseName", "b \"x\"\nA \"text\"\na \"x\"\n", 2},
                    Malformed_case{"UnknownEscape", "a \"x\\qy\"\n", 1},
                    Malformed_case{"BackslashAtTheEnd", "a \"x\\\"\n", 1},
                    Malformed_case{"UnclosedBrace", "a \"x{word\"\n", 1},
                    Malformed_case{"ClosingBraceAlone", "a \"x}y\"\n", 1},
                    Malformed_case{"NotAWordInBraces", "a \"{Word}\"\n", 1},
                    Malformed_case{"EmptyBraces", "a \"{}\"\n", 1},
                    Malformed_case{"SaidTwice", "a \"x\"\n\na \"y\"\n", 3}),
    test_support::case_name);

// No data file at all: the generator names the path it was given, and makes no table.
TEST(TextsGenerator, NoDataFileFails)
{
    const Generator_run run("/nonexistent/texts.txt");
    expect_stopped_at(run.run(), "/nonexistent/texts.txt: no such file");
    run.expect_no_table();
}

// The generator keeps a text's bytes as they are: each text of texts.txt without an escape
// or a varying part is, in the header, the bytes between its quotes. Among them are texts
// that end in a blank, hold a colon and hold bytes beyond ASCII (accents), so that a
// generator and a reader that both lost such bytes could not agree unseen.
TEST(TextsHeader, HoldsTheBytesBetweenTheQuotesInTheFilesOrder)
{
    std::ifstream data(texts_file, std::ios::binary);
    ASSERT_TRUE(data.is_open()) << texts_file;
    const std::vector<test_support::texts::Entry>& entries = test_support::texts::all();
    std::size_t index = 0;
    bool blank_end = false;
    bool colon = false;
    bool beyond_ascii = false;
    for (std::string line; std::getline(data, line);) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        const std::string name = line.substr(0, line.find_first_of(" \t"));
        ASSERT_LT(index, entries.size()) << name << " is not in the header";
        const test_support::texts::Entry& entry = entries[index++];
        EXPECT_EQ(entry.name, name);
        const std::string quoted =
            line.substr(line.find('"') + 1, line.rfind('"') - line.find('"') - 1);
        if (quoted.find_first_of("\\{}") != std::string::npos) {
            continue;
        }
        EXPECT_TRUE(entry.placeholders.empty()) << name;
        EXPECT_EQ(entry.make({}), quoted) << name;
        blank_end = blank_end || (!quoted.empty() && quoted.back() == ' ');
        colon = colon || quoted.find(':') != std::string::npos;
        beyond_ascii = beyond_ascii || std::any_of(quoted.begin(), quoted.end(), [](char c) {
                           return static_cast<unsigned char>(c) >= 0x80;
                       });
    }
    EXPECT_EQ(index, entries.size()) << "texts in the header that the file lacks";
    EXPECT_TRUE(blank_end && colon && beyond_ascii)
        << "no text with a blank at its end, a colon or an accent is checked";
}

} // namespace
