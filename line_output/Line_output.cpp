#include "Line_output.h"

#include <cstdio>
#include <cstdlib>

void print_line(const char* line)
{
    if (std::puts(line) < 0) {
        std::perror("Cannot write to standard output");
        std::exit(1);
    }
}
