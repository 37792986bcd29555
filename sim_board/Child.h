// One program of the workbench run as a child process: started under the launcher
// prefix of the settings, its output captured, its end waited for with a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sim_board {

// How a child ended.
struct Outcome {
    bool exited = false; // by exit: status holds its status
    int status = -1;
    int signal = 0;         // by a signal otherwise
    bool timed_out = false; // killed here because it outlived its time limit
    std::string out;        // standard output, when captured
    std::string err;        // standard error, when captured
};

// A new empty file under /tmp, for the caller to remove.
std::string temporary_file();

// A file's whole contents; empty when it cannot be read.
std::string read_file(const std::string& path);

// Text for test failure messages, such as "exit 1" or "signal 15 (timed out)".
std::string describe(const Outcome& outcome);

enum class Stdout_to {
    capture,  // into Outcome::out
    pipe,     // a pipe read line by line with Child::read_line while it runs
    file,     // a file of the caller's (Launch::stdout_file)
    inherit,  // this process's own standard output
    terminal, // a pseudo-terminal, read like the pipe (lines keep the terminal's '\r')
};

struct Launch {
    std::string program;                  // a name in program_dir(), or a path with a '/'
    std::vector<std::string> tool;        // words before the program, such as a tracer
    std::vector<std::string> arguments;   // words after it (the workbench's programs take none)
    bool through_launcher = true;         // false: a tool of this machine, never emulated
    std::vector<std::string> environment; // NAME=value added to this process's environment
    Stdout_to stdout_to = Stdout_to::capture;
    std::string stdout_file;
    bool inherit_stderr = false;
};

class Child {
  public:
    explicit Child(const Launch& launch);
    ~Child(); // a child still running is killed and reaped
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // With Stdout_to::pipe: the next whole line without its newline, or nothing when
    // no line came within the timeout or the pipe has ended.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    void send(int sig) const;

    // Waits for the end; past the timeout the child is killed with SIGKILL.
    Outcome wait(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int stdout_pipe_ = -1;
    std::string pending_; // bytes read from the pipe, not yet handed out
    std::string stdout_path_;
    std::string stderr_path_;
    bool stdout_owned_ = false; // stdout_path_ is a temporary file of ours
};

} // namespace sim_board
