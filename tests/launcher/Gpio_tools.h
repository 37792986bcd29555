// What the tests of the simulated GPIO chips under libgpiod's tools (Debian's gpiod) share:
// which libgpiod the tools are, since libgpiod 2 (Debian 13) takes other words and prints
// other lines than libgpiod 1.6 (Debian 12), gpioinfo's lines as each prints them, and a
// fixture that needs the tools.
#pragma once

#include "Child.h"
#include "Files.h"
#include "Launcher_fixture.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace gpio_tools {

using test_support::Outcome;

// Whether the tools are libgpiod 2's.
inline bool libgpiod2()
{
    static const bool two =
        test_support::run(test_support::native_launch("/usr/bin/gpioinfo", {"--version"}))
            .out.find("(libgpiod) v2.") != std::string::npos;
    return two;
}

// The words or text of libgpiod 1.6, or of libgpiod 2.
template <typename T> const T& either(const T& v1, const T& v2)
{
    return libgpiod2() ? v2 : v1;
}

// For a fixture's SetUp, in tests that need libgpiod's tools: the test skipped where a real
// chip is (the testbed would not hide it), failed where the tools are missing.
inline void need_the_tools()
{
    if (access("/dev/gpiochip0", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a real /dev/gpiochip0, which the testbed would "
                        "not hide";
    }
    test_support::need_tool(access("/usr/bin/gpioinfo", X_OK) == 0
                                ? ""
                                : "libgpiod's tools are not installed (Debian: gpiod)");
}

// The launcher's tests' fixture (a TMPDIR of the test's own, left empty), for tests that
// need libgpiod's tools.
class Gpio_tools_test : public test_support::Launcher_test {
  protected:
    void SetUp() override { need_the_tools(); }
};

// The line of gpioinfo's listing that tells one line.
inline std::string listed_line(const std::string& listing, unsigned offset)
{
    const std::string start = "\tline " +
                              std::string(offset < 10    ? "  "
                                          : offset < 100 ? " "
                                                         : "") +
                              std::to_string(offset) + ":";
    for (const std::string& line : test_support::lines_of(listing)) {
        if (line.rfind(start, 0) == 0) {
            return line;
        }
    }
    return "";
}

// gpioinfo's line of a line in a chip's listing. libgpiod 1.6 right-aligns its fields in
// columns (offset 3, quoted name 12, quoted consumer or "unused" 12, direction and a blank
// 8, active state and a blank 13) until one does not fit (it counts a field's characters
// but one): that field and every one after it go unaligned; "[used]" ends a used line.
// libgpiod 2 puts the quoted name left-aligned in 16 after a tab, then a tab and the
// attributes, the consumer last.
struct Listed {
    std::string name;
    std::string consumer{}; // "" for a free line
    const char* direction = "input";
    bool active_low = false;
};

inline std::string listed(unsigned offset, const Listed& line)
{
    const std::string quoted = "\"" + line.name + "\"";
    const bool used = !line.consumer.empty();
    if (libgpiod2()) {
        const std::string number = std::string(offset < 10    ? "  "
                                               : offset < 100 ? " "
                                                              : "") +
                                   std::to_string(offset);
        return "\tline " + number + ":\t" + quoted +
               std::string(quoted.size() >= 16 ? 0 : 16 - quoted.size(), ' ') + "\t" +
               line.direction + (line.active_low ? " active-low" : "") +
               (used ? " consumer=\"" + line.consumer + "\"" : "");
    }
    bool overflowed = false;
    const auto field = [&overflowed](const std::string& text, std::size_t width) {
        if (overflowed || text.size() - 1 >= width) {
            overflowed = true;
            return text;
        }
        return std::string(width - text.size(), ' ') + text;
    };
    std::string text = "\tline " + field(std::to_string(offset), 3) + ": ";
    text += field(quoted, 12) + " ";
    text += field(used ? "\"" + line.consumer + "\"" : "unused", 12) + " ";
    text += field(std::string(line.direction) + " ", 8);
    text += field(line.active_low ? "active-low " : "active-high ", 13);
    return text + (used ? "[used]" : "");
}

// gpioinfo's line of a free input line.
inline std::string unused_line(unsigned offset, const std::string& name)
{
    return listed(offset, {.name = name});
}

} // namespace gpio_tools
