// Files that tests write and read, and the lines of a text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace test_support {

// A new empty file in the folder for temporary files (TMPDIR, or /tmp, as the simulated
// board takes it), for the caller to remove.
std::string temporary_file();

// A new empty file there, removed with this object.
class Temporary_file {
  public:
    Temporary_file();
    ~Temporary_file();
    Temporary_file(const Temporary_file&) = delete;
    Temporary_file& operator=(const Temporary_file&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A new empty folder there, removed with whatever it holds along with this object.
class Temporary_folder {
  public:
    Temporary_folder();
    ~Temporary_folder();
    Temporary_folder(const Temporary_folder&) = delete;
    Temporary_folder& operator=(const Temporary_folder&) = delete;

    const std::string& path() const { return path_; }
    // The path of name inside it.
    std::string path(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A file's whole contents; empty when it cannot be read.
std::string read_file(const std::string& path);

// An executable shell script at path (#!/bin/sh, then body), only its owner's; returns path.
std::string write_script(const std::string& path, const std::string& body);

// The lines of text without their newlines; a last line without one is taken as it is.
std::vector<std::string> lines_of(const std::string& text);

// How many whole lines text holds: its newlines.
std::size_t line_count(const std::string& text);

// text, count times over; each line of lines with its newline, one after the other.
std::string repeated(const std::string& text, std::size_t count);
std::string as_lines(const std::vector<std::string>& lines);

// The lines of a program's output that are not whole lines of its own (own: without their
// newlines): each such line as it came, a last line without its newline marked "(cut)".
// Compared with a list of lines (none, as a rule); a failure prints its own lines beside
// them, which say what was expected.
struct Strangers {
    std::vector<std::string> lines;
    std::vector<std::string> own;
    bool operator==(const std::vector<std::string>& expected) const { return lines == expected; }
};
Strangers strangers(const std::string& text, const std::vector<std::string>& own);
void PrintTo(const Strangers& strangers, std::ostream* os);

} // namespace test_support
