// One line of a program's normal output, for the programs that print with puts.
#pragma once

// Writes line and a newline to standard output. A line that cannot be written (full disk,
// closed output, broken pipe) ends the program: "Cannot write to standard output: " and
// the system's error text on standard error, status 1.
void print_line(const char* line);
