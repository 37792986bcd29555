// The texts the tests expect, as the C++ tests have them (Texts.h, which the build makes
// from tests/support/texts.txt with texts.cmake) and as the scripts have them (texts.sh's
// text, under each shell that reads it: bash for the tests' scripts, dash as /bin/sh, and
// busybox's sh and awk as on the emulated machines): the same bytes for every text, and
// for every form that the format allows (texts_test.txt, made into Texts_forms.h the same
// way). A text asked for with too few or too many words, a name the file lacks and a file
// out of its format fail loudly in both.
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
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using test_support::Outcome;

const std::string texts_file = test_support::checkout_path("tests/support/texts.txt");
const std::string forms_file = test_support::checkout_path("tests/unit/texts_test.txt");
const std::string reader = test_support::checkout_path("tests/support/texts.sh");
const std::string generator = test_support::checkout_path("tests/support/texts.cmake");

// A text as the generated header has it: its data file, its name, how many words it takes
// and what it is with them.
struct Text {
    std::string file;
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
    add_texts(texts, texts_file, test_support::texts::all());
    add_texts(texts, forms_file, text_forms::all());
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

// A shell that sources texts.sh, and how to start it.
struct Shell : test_support::Named_case {
    const char* program;
    std::vector<std::string> first_words; // before -c
};

// busybox's awk where a guest has it: a folder of busybox's applets first on PATH.
class Busybox_applets {
  public:
    Busybox_applets()
    {
        for (const char* applet : {"awk", "cat"}) {
            EXPECT_EQ(symlink("/bin/busybox", folder_.path(applet).c_str()), 0) << applet;
        }
    }
    std::string path_setting() const
    {
        const char* path = std::getenv("PATH");
        return "PATH=" + folder_.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    }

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

    // text NAME WORDS... as a script calls it, with the data file given.
    Outcome text(const std::string& file, const std::string& name,
                 const std::vector<std::string>& words) const
    {
        std::vector<std::string> arguments = GetParam().first_words;
        arguments.insert(arguments.end(), {"-c", "texts_file=$1; . \"$2\"; shift 2; text \"$@\"",
                                           "sh", file, reader, name});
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
        const Outcome outcome = text(t.file, t.name, words);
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
            const Outcome outcome = text(t.file, t.name, words_for(count));
            EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(2))
                << t.name << " with " << count;
            EXPECT_EQ(outcome.out, "") << t.name << " with " << count;
            EXPECT_NE(outcome.err.find(t.name + " takes " + std::to_string(t.words) + " argument"),
                      std::string::npos)
                << outcome.err;
        }
    }
}

TEST_P(TextReader, ANameTheFileLacksFails)
{
    const Outcome outcome = text(texts_file, "no_such_text", {});
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(2));
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("no_such_text"), std::string::npos) << outcome.err;
}

TEST_P(TextReader, NoDataFileFails)
{
    const Outcome outcome = text("/nonexistent/texts.txt", "hello_world", {});
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(2));
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("/nonexistent/texts.txt"), std::string::npos) << outcome.err;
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

// A data file out of its format: the build's generator stops at the line, naming the file
// and the line; the reader fails for the text asked for (every text, for a fault of the
// file as a whole).
struct Malformed_case : test_support::Named_case {
    const char* lines;
    std::size_t line; // the line the generator names
};

class TextsOutOfFormat : public testing::TestWithParam<Malformed_case> {
  protected:
    void SetUp() override { std::ofstream(data_.path(), std::ios::binary) << GetParam().lines; }
    test_support::Temporary_file data_;
    test_support::Temporary_file header_;
};

TEST_P(TextsOutOfFormat, TheGeneratorStopsAtTheLine)
{
    const Outcome outcome = test_support::run(test_support::native_launch(
        WORKBENCH_CMAKE,
        {"-DTEXTS=" + data_.path(), "-DHEADER=" + header_.path(), "-P", generator}));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(1));
    // CMake breaks a long message at blanks and indents it: blanks are compared as one.
    const std::string where =
        single_blanks(data_.path() + ":" + std::to_string(GetParam().line) + ":");
    EXPECT_NE(single_blanks(outcome.err).find(where), std::string::npos) << outcome.err;
    EXPECT_EQ(test_support::read_file(header_.path()), "") << "a header was written";
}

TEST_P(TextsOutOfFormat, TheReaderFails)
{
    const Outcome outcome = test_support::run(
        test_support::native_launch("/bin/sh", {"-c", "texts_file=$1; . \"$2\"; text \"$3\"", "sh",
                                                data_.path(), reader, "a"}));
    EXPECT_EQ(test_support::describe(outcome), test_support::exited_with(2));
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find("text: "), std::string::npos) << outcome.err;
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
