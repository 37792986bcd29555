#include "Launcher_fixture.h"

#include "Stop_signals.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace test_support {

void Launcher_test::TearDown()
{
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmpdir())) {
        std::string name = entry.path().filename().string();
        // ThreadSanitizer's runtime makes this file in TMPDIR as the process starts and
        // removes it a moment later: a stop in between leaves it, whatever the launcher does.
        if (!name.starts_with("tsan.rodata.")) {
            left.push_back(std::move(name));
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "the testbed stayed behind";
}

Launch Launcher_test::launcher(const std::vector<std::string>& words, Stdout_to stdout_to) const
{
    std::vector<std::string> given(words.size());
    std::transform(words.begin(), words.end(), given.begin(),
                   [this](const std::string& word) { return in_tmpdir(word); });
    Launch launch = sim_board_launch(std::move(given));
    launch.environment.push_back("TMPDIR=" + tmpdir());
    launch.stdout_to = stdout_to;
    return launch;
}

std::string Launcher_test::in_tmpdir(const std::string& word) const
{
    return word.starts_with("TMPDIR/") ? tmpdir() + word.substr(6) : word;
}

std::string Launcher_test::script(const std::string& name, const std::string& body) const
{
    return write_script(file(name), body);
}

std::string Launcher_test::descriptor_reporter(const std::string& report) const
{
    return script("descriptors", "found=$(for fd in /proc/$$/fd/*; do echo \"${fd##*/} "
                                 "$(readlink \"$fd\")\"; done)\necho \"$found\" > " +
                                     shell_quoted(report) + "\n");
}

std::string Launcher_test::stop_reporter() const
{
    std::string body;
    for (int sig : stop_signals) {
        body += "trap 'exit " + std::to_string(100 + sig) + "' " + sigabbrev_np(sig) + "\n";
    }
    return script("stops", body + "echo ready\nwhile :; do sleep 0.1; done\n");
}

std::string Launcher_test::deaf(const std::string& then) const
{
    return script("deaf", "trap '' TERM INT HUP\necho ready\n" + then + "\n");
}

std::vector<std::string> caller(const std::string& shell, const std::string& setup)
{
    return {shell, "-c", setup + "\nexec \"$0\" \"$@\""};
}

std::vector<std::string> caller_with_redirections(const std::string& words)
{
    return {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + words};
}

std::map<int, std::string> read_report(const std::string& text)
{
    std::map<int, std::string> descriptors;
    for (const std::string& line : lines_of(text)) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos) {
            descriptors[std::stoi(line.substr(0, blank))] = line.substr(blank + 1);
        }
    }
    return descriptors;
}

} // namespace test_support
