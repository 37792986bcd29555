// One program of the workbench run as a child process: started under the launcher
// prefix of the settings, its output captured, its end waited for with a time limit.
// The tests start every program through start or run, then state its output and how it
// ended.
#pragma once

#include "Eventually.h"
#include "Files.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// How a child ended.
struct Outcome {
    bool exited = false; // by exit: status holds its status
    int status = -1;
    int signal = 0;           // by a signal otherwise
    bool dumped_core = false; // and its core was dumped
    bool timed_out = false;   // killed here because it outlived its time limit
    std::string out;          // standard output, when captured
    std::string err;          // standard error, when captured
};

// How it ended, as one text: "exit 1", "signal 15", "signal 9 (timed out)". Tests state
// the end they expect by comparing it with exited_with or ended_by, so that a failure
// shows the end there was.
std::string describe(const Outcome& outcome);
std::string exited_with(int status);
std::string ended_by(int sig);

enum class Stdout_to {
    capture,  // into Outcome::out
    pipe,     // a pipe read line by line with Child::read_line while it runs
    file,     // a file of the caller's (Launch::stdout_file)
    inherit,  // this process's own standard output
    terminal, // a pseudo-terminal, read like the pipe (lines keep the terminal's '\r')
    // a descriptor of the caller's, Launch::stdout_descriptor (a socket, say), as it is
    descriptor,
};

struct Launch {
    std::string program;                  // a name in program_dir(), or a path with a '/'
    std::vector<std::string> tool;        // words before the program, such as a tracer
    std::vector<std::string> arguments;   // words after it (the workbench's programs take none)
    bool through_launcher = true;         // false: a tool of this machine, never emulated
    std::vector<std::string> environment; // NAME=value added to this process's environment
    Stdout_to stdout_to = Stdout_to::capture;
    std::string stdout_file;
    int stdout_descriptor = -1;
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

    // With Stdout_to::pipe: closes this end, as a reader that stops early does; the
    // program's next write meets a pipe without a reader.
    void close_output();

    // Waits for the end; past the timeout the child is killed with SIGKILL.
    Outcome wait(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int stdout_pipe_ = -1;
    std::string pending_; // bytes read from the pipe, not yet handed out
    std::string stdout_path_;
    std::optional<Temporary_file> stdout_capture_; // stdout_path_, with Stdout_to::capture
    std::optional<Temporary_file> stderr_capture_;
};

// A program of the workbench (a name in program_dir()) with NAME=value entries for its
// environment, through the launcher prefix, its standard output captured.
Launch program_launch(const std::string& name, std::vector<std::string> environment = {});

// A tool of this machine, by its path, with its arguments, run as it is: never under the
// launcher prefix of the programs under test.
Launch native_launch(const std::string& tool, std::vector<std::string> arguments = {});

// Whose programs the launcher starts, and so the settings it is given.
enum class Launched {
    // This machine's own (a name found beside the launcher or on PATH, a tool of this
    // machine): the launcher runs on this machine's settings whatever the suite's are, no
    // launcher prefix (an emulator) before the program, this machine's umockdev.
    native,
    // The programs under test, named by their paths (program_path): the suite's settings
    // reach the launcher, which puts the suite's launcher prefix before the program.
    under_test,
};

// This machine's sim_board_run (this build tree's, a tool of this machine) with the words a
// user types after it: its options, then the program and the program's own arguments. The
// one way a test starts the launcher.
Launch sim_board_launch(std::vector<std::string> words, Launched launched = Launched::native);

// A program of the workbench started by the words of tool, which end by running the words
// after them: the launcher prefix (an emulator, a checker), then the program. The tool
// changes what the program inherits first (its signals, its descriptors).
Launch after_tool(const std::string& program, std::vector<std::string> tool);

// word as a shell reads it back whatever it holds (blanks, quotes): in single quotes, a
// quote in it closed, escaped and opened again.
std::string shell_quoted(const std::string& word);

// A program of the workbench started by a shell that runs script, then becomes it.
Launch through_shell(const std::string& program, const std::string& script);

// The words of after_tool for perl that runs code (with arguments, which code shifts off
// @ARGV), then becomes the program: perl's exec is given the program apart from its
// arguments, the form that never goes through a shell, which would split its path at a
// blank.
std::vector<std::string> perl_then(const std::string& code,
                                   const std::vector<std::string>& arguments = {});

// Starts what launch says; the child is killed and reaped when the pointer goes.
std::unique_ptr<Child> start(const Launch& launch);

// Starts what launch says and waits for its end.
Outcome run(const Launch& launch, std::chrono::milliseconds timeout = end_timeout);

// Sends sig to child, then waits for its end.
Outcome stop(Child& child, int sig, std::chrono::milliseconds timeout = end_timeout);

// How a running child's memory moves: VmRSS once it has printed for `settle`, and again
// after `span` more, with the lines it printed in each (Stdout_to::pipe).
struct Memory_growth {
    std::size_t settle_lines = 0;
    long before_kb = -1;
    std::size_t lines = 0;
    long after_kb = -1;
};
Memory_growth memory_growth(Child& child, std::chrono::milliseconds settle,
                            std::chrono::milliseconds span);

// For Launch::environment: AddressSanitizer's quarantine off, since the freed memory it
// holds back for a while would look like growth.
std::string without_asan_quarantine();

} // namespace test_support
