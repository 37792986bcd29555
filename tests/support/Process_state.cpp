#include "Process_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

namespace {

std::string proc_file(pid_t pid, const std::string& name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// The fields of /proc/PID/stat after the command's name (which may hold blanks): the
// state first.
std::vector<std::string> stat_fields(pid_t pid)
{
    std::ifstream stat(proc_file(pid, "stat"));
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
    const std::vector<std::string> fields = stat_fields(pid);
    if (fields.empty() || fields[0] != "S") {
        return false;
    }
    // "NUMBER ARG1 ARG2 ..." while in a system call, the arguments in hexadecimal.
    std::ifstream syscall_file(proc_file(pid, "syscall"));
    long number = -1;
    std::string first_argument;
    if (!(syscall_file >> number >> first_argument)) {
        return false;
    }
    return (number == SYS_write || number == SYS_writev) &&
           std::stol(first_argument, nullptr, 16) == fd;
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
