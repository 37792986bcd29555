// The requests a program's board fails on schedule (sim_board_run --fail KIND:N:ERRNO):
// the Nth request of that kind, counted from 1 on the device of the kind, gets result -1
// with that errno, as the kernel's own return, so that the program's handling runs.
#pragma once

#include "Gpio_chips.h"
#include "Spi_board.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sim_board {

struct Fault {
    std::variant<Request_kind, Gpio_request_kind> kind;
    int nth = 0;
    int error_number = 0;
};

// The fault word names (KIND:N:ERRNO, the errno by its name, such as EIO), or nothing with
// why set.
std::optional<Fault> parse_fault(const std::string& word, std::string& why);

// Each fault given to the device of its kind.
void schedule(const std::vector<Fault>& faults, Spi_board& bus, Gpio_chips& chips);

} // namespace sim_board
