// Standard output in whole lines, for every program of the workbench. Each write the
// program makes on standard output ends on a line end and holds at most PIPE_BUF bytes,
// so the kernel never splits it: a pipe holds whole lines only, whatever ends the program.
// On a unix stream socket (a systemd service's standard output) a write holds at most a
// quarter of the socket's send buffer, which Linux takes whole or not at all too. A TCP
// socket may take part of any write, however small: a program killed while one is under
// way (a stop whose grace ended while the reader held the output) may leave its last
// line cut there, which nothing on the writer's side can prevent.
// On a regular file whose disk fills up, or that reaches the process's file size limit
// (SIGXFSZ is ignored, so the write fails with EFBIG), the file is cut back to its last
// whole line.
// On a descriptor that a parent left non-blocking (O_NONBLOCK belongs to the open file,
// which the program shares), a write that the output cannot take yet waits until it can,
// as it would on a blocking one: a pause of the reader never ends the program.
#pragma once

#include <cstddef>

// When the lines printed leave.
enum class Line_pace {
    each_line, // each line as soon as it is complete, also into a pipe or a file
    blocks,    // lines wait until the next one could take them past PIPE_BUF
};

// Gives standard output this unit's buffer and ignores SIGXFSZ; called before anything
// is printed. With
// blocks, longest_line is the most bytes one line can take, its newline included; on a
// terminal the lines still leave one by one, as the C library would send them.
void start_line_output(Line_pace pace, std::size_t longest_line = 0);

// Called after each line printed: sends the lines waiting when they are due. Returns 0,
// or -1 with errno set when they could not be written; on a regular file whose write
// failed part-way, the file is first cut back to its last whole line.
int line_done();

// Sends every line waiting, at once. Returns 0, or -1 as line_done does.
int send_lines();

// Prints line and a newline, as one line. A line that cannot be written (full disk,
// closed output, broken pipe) ends the program: "Cannot write to standard output: " and
// the system's error text on standard error, status 1.
void print_line(const char* line);
