// How the test programs show a failed expectation: as GoogleTest words it, with three
// changes, so that a failure fits a screen and says where its expected value lives.
// - A value longer than a screen is shown around its first difference from the other
//   value, with its length and where that difference is, not whole.
// - A diff longer than a screen gives way to the first line where the values differ.
// - Where the expectation holds a text of the programs' (one side has it and the other
//   not, or the expression names texts::NAME), the text's name and the file that says it
//   (tests/support/texts.txt) follow: the place to change when a program's text changes.
// The programs' bus facts (clock, frames, pause) name the programs' table themselves
// (Spi_program::in_table, Program_cases.h).
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// The most characters a value is shown with whole; past it, around its first difference.
inline constexpr std::size_t screen_characters = 400;

// message (a failed expectation's, as GoogleTest words it) as the test programs show it.
std::string shown_failure(const std::string& message);

// GoogleTest's printer of results, given failures as shown_failure shows them (the results
// that the XML and JSON reports hold stay whole); test_main installs it.
void print_failures_shortly();

} // namespace test_support
