// Files that tests write and read, and the lines of a text.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// A new empty file under /tmp, for the caller to remove.
std::string temporary_file();

// A file's whole contents; empty when it cannot be read.
std::string read_file(const std::string& path);

// The lines of text without their newlines; a last line without one is taken as it is.
std::vector<std::string> lines_of(const std::string& text);

} // namespace test_support
