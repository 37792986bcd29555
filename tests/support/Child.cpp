#include "Child.h"

#include "Environment.h"
#include "Files.h"
#include "Settings.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace test_support {

std::string exited_with(int status)
{
    return "exit " + std::to_string(status);
}

std::string ended_by(int sig)
{
    return "signal " + std::to_string(sig);
}

std::string describe(const Outcome& outcome)
{
    std::string text = outcome.exited ? exited_with(outcome.status) : ended_by(outcome.signal);
    return outcome.timed_out ? text + " (timed out)" : text;
}

namespace {

// The kB of memory a process holds (VmRSS); -1 once it is gone.
long resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

} // namespace

Child::Child(const Launch& launch)
{
    std::vector<std::string> argv;
    if (launch.through_launcher) {
        argv = sim_board::launcher_prefix();
    }
    argv.insert(argv.end(), launch.tool.begin(), launch.tool.end());
    argv.push_back(launch.program.find('/') == std::string::npos ? program_path(launch.program)
                                                                 : launch.program);
    argv.insert(argv.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> envp = sim_board::environment_with(launch.environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    int pipe_ends[2] = {-1, -1};
    switch (launch.stdout_to) {
    case Stdout_to::capture:
        stdout_path_ = stdout_capture_.emplace().path();
        break;
    case Stdout_to::file:
        stdout_path_ = launch.stdout_file;
        break;
    case Stdout_to::pipe:
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        break;
    case Stdout_to::inherit:
        break;
    case Stdout_to::descriptor:
        posix_spawn_file_actions_adddup2(&actions, launch.stdout_descriptor, STDOUT_FILENO);
        break;
    case Stdout_to::terminal:
        stdout_pipe_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (stdout_pipe_ < 0 || grantpt(stdout_pipe_) != 0 || unlockpt(stdout_pipe_) != 0) {
            throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
        }
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, ptsname(stdout_pipe_),
                                         O_WRONLY | O_NOCTTY, 0);
        break;
    }
    if (!stdout_path_.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!launch.inherit_stderr) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                         stderr_capture_.emplace().path().c_str(),
                                         O_WRONLY | O_TRUNC, 0);
    }

    std::vector<char*> argv_pointers = sim_board::pointers(argv);
    std::vector<char*> envp_pointers = sim_board::pointers(envp);
    int error = posix_spawnp(&pid_, argv_pointers[0], &actions, nullptr, argv_pointers.data(),
                             envp_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_ends[1] >= 0) {
        close(pipe_ends[1]);
        stdout_pipe_ = pipe_ends[0];
    }
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
}

Child::~Child()
{
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_pipe_ >= 0) {
        close(stdout_pipe_);
    }
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (stdout_pipe_ < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready = {.fd = stdout_pipe_, .events = POLLIN, .revents = 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t count = read(stdout_pipe_, buffer, sizeof buffer);
        if (count <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(count));
    }
}

void Child::send(int sig) const
{
    if (!reaped_) {
        kill(pid_, sig);
    }
}

void Child::close_output()
{
    if (stdout_pipe_ >= 0) {
        close(stdout_pipe_);
        stdout_pipe_ = -1;
    }
}

Outcome Child::wait(std::chrono::milliseconds timeout)
{
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (!reaped_) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            outcome.timed_out = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            reaped_ = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.dumped_core = WIFSIGNALED(status) && WCOREDUMP(status);

    if (stdout_capture_) {
        outcome.out = read_file(stdout_capture_->path());
    } else if (stdout_pipe_ >= 0) {
        // Whatever the reader did not take yet, up to the end of the pipe.
        char buffer[4096];
        for (ssize_t count; (count = read(stdout_pipe_, buffer, sizeof buffer)) > 0;) {
            pending_.append(buffer, static_cast<std::size_t>(count));
        }
        outcome.out = pending_;
        pending_.clear();
    }
    if (stderr_capture_) {
        outcome.err = read_file(stderr_capture_->path());
    }
    return outcome;
}

Launch program_launch(const std::string& name, std::vector<std::string> environment)
{
    Launch launch;
    launch.program = name;
    launch.environment = std::move(environment);
    return launch;
}

Launch native_launch(const std::string& tool, std::vector<std::string> arguments)
{
    Launch launch;
    launch.program = tool;
    launch.arguments = std::move(arguments);
    launch.through_launcher = false;
    return launch;
}

Launch sim_board_launch(std::vector<std::string> words, Launched launched)
{
    Launch launch = native_launch(native_program_path("sim_board_run"), std::move(words));
    if (launched == Launched::native) {
        // Empty: each setting's default, this machine's.
        launch.environment = {
            "WORKBENCH_LAUNCHER=", "WORKBENCH_PRELOAD=", "WORKBENCH_PRELOAD_VAR="};
    }
    return launch;
}

Launch after_tool(const std::string& program, std::vector<std::string> tool)
{
    Launch launch;
    launch.program = program;
    launch.tool = std::move(tool);
    const std::vector<std::string> prefix = sim_board::launcher_prefix();
    launch.tool.insert(launch.tool.end(), prefix.begin(), prefix.end());
    launch.through_launcher = false;
    return launch;
}

std::string shell_quoted(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

Launch through_shell(const std::string& program, const std::string& script)
{
    return after_tool(program, {"/bin/sh", "-c", script + "\nexec \"$@\"", "sh"});
}

std::vector<std::string> perl_then(const std::string& code,
                                   const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = {WORKBENCH_PERL, "-e",
                                      code + "; exec { $ARGV[0] } @ARGV or die"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

std::unique_ptr<Child> start(const Launch& launch)
{
    return std::make_unique<Child>(launch);
}

Outcome run(const Launch& launch, std::chrono::milliseconds timeout)
{
    return Child(launch).wait(timeout);
}

Outcome stop(Child& child, int sig, std::chrono::milliseconds timeout)
{
    child.send(sig);
    return child.wait(timeout);
}

Memory_growth memory_growth(Child& child, std::chrono::milliseconds settle,
                            std::chrono::milliseconds span)
{
    auto read_for = [&child](std::chrono::milliseconds length) {
        std::size_t lines = 0;
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end && child.read_line(std::chrono::seconds(1))) {
            ++lines;
        }
        return lines;
    };
    Memory_growth growth;
    growth.settle_lines = read_for(settle);
    growth.before_kb = resident_kb(child.pid());
    growth.lines = read_for(span);
    growth.after_kb = resident_kb(child.pid());
    return growth;
}

std::string without_asan_quarantine()
{
    return with_option("ASAN_OPTIONS", "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
}

} // namespace test_support
