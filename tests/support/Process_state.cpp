#include "Process_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace test_support {

namespace {

std::string proc_file(pid_t pid, const std::string& name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// The fields of a stat file of /proc (a process's or a thread's) after the command's name
// (which may hold blanks): the state first.
std::vector<std::string> stat_fields_of(const std::string& path)
{
    std::ifstream stat(path);
    std::string text;
    std::getline(stat, text);
    const std::size_t name_end = text.rfind(") ");
    std::vector<std::string> fields;
    if (name_end == std::string::npos) {
        return fields;
    }
    std::istringstream rest(text.substr(name_end + 2));
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

std::vector<std::string> stat_fields(pid_t pid)
{
    return stat_fields_of(proc_file(pid, "stat"));
}

// The system call that the process or thread of folder (/proc/PID or /proc/PID/task/TID)
// is asleep in, with its first argument: -1 when it is not asleep in one.
std::pair<long, long> asleep_in(const std::string& folder)
{
    const std::vector<std::string> fields = stat_fields_of(folder + "/stat");
    if (fields.empty() || fields[0] != "S") {
        return {-1, 0};
    }
    // "NUMBER ARG1 ARG2 ..." while in a system call, the arguments in hexadecimal.
    std::ifstream syscall_file(folder + "/syscall");
    long number = -1;
    std::string first_argument;
    if (!(syscall_file >> number >> first_argument)) {
        return {-1, 0};
    }
    return {number, std::stol(first_argument, nullptr, 16)};
}

bool writes_to(const std::pair<long, long>& call, int fd)
{
    return (call.first == SYS_write || call.first == SYS_writev) && call.second == fd;
}

// The value of the line "key:\tVALUE" of /proc/PID/status, or "".
std::string status_value(pid_t pid, const std::string& key)
{
    std::ifstream status(proc_file(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

} // namespace

std::chrono::milliseconds processor_time(pid_t pid)
{
    // After the name: state is field 3 of stat(5), utime 14 and stime 15.
    const std::vector<std::string> fields = stat_fields(pid);
    if (fields.size() < 13) {
        return std::chrono::milliseconds{0};
    }
    const long ticks = std::stol(fields[11]) + std::stol(fields[12]);
    return std::chrono::milliseconds{ticks * 1000 / sysconf(_SC_CLK_TCK)};
}

bool blocked_writing(pid_t pid, int fd)
{
    return writes_to(asleep_in("/proc/" + std::to_string(pid)), fd);
}

bool waiting_to_write(pid_t pid, int fd)
{
    const auto waiting = [fd](const std::filesystem::directory_entry& task) {
        const std::pair<long, long> call = asleep_in(task.path().string());
        return writes_to(call, fd) || call.first == SYS_ppoll || call.first == SYS_pselect6
#ifdef SYS_poll
               || call.first == SYS_poll || call.first == SYS_select
#endif
            ;
    };
    std::error_code error;
    const std::filesystem::directory_iterator tasks(proc_file(pid, "task"), error);
    return std::any_of(begin(tasks), end(tasks), waiting);
}

bool has_ended(pid_t pid)
{
    const std::vector<std::string> fields = stat_fields(pid);
    return fields.empty() || fields[0] == "Z";
}

std::uint64_t bytes_written(pid_t pid)
{
    std::ifstream io(proc_file(pid, "io"));
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "wchar:") {
            return value;
        }
    }
    return 0;
}

bool signal_pending(pid_t pid, int sig)
{
    const unsigned long long bit = 1ULL << (sig - 1);
    const auto pending = [&](const char* key) {
        const std::string mask = status_value(pid, key);
        return !mask.empty() && (std::stoull(mask, nullptr, 16) & bit) != 0;
    };
    return pending("ShdPnd") || pending("SigPnd");
}

std::vector<pid_t> children_of(pid_t pid)
{
    std::ifstream children(proc_file(pid, "task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> pids;
    for (pid_t child = 0; children >> child;) {
        pids.push_back(child);
    }
    return pids;
}

} // namespace test_support
