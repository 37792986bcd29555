#include "Faults.h"

#include <array>
#include <charconv>
#include <cstring>

namespace sim_board {

namespace {

// The kinds by the names the usage gives them: the SPI device's, then the GPIO chips'.
template <typename Kind> struct Named {
    const char* name;
    Kind kind;
};
constexpr std::array<Named<Request_kind>, 9> spi_kinds = {{
    {"transfer", Request_kind::transfer},
    {"write-mode", Request_kind::write_mode},
    {"write-mode32", Request_kind::write_mode32},
    {"write-bits-per-word", Request_kind::write_bits_per_word},
    {"write-max-speed", Request_kind::write_max_speed},
    {"write-lsb-first", Request_kind::write_lsb_first},
    {"read-setting", Request_kind::read_setting},
    {"read", Request_kind::read},
    {"write", Request_kind::write},
}};
constexpr std::array<Named<Gpio_request_kind>, 6> gpio_kinds = {{
    {"chip-info", Gpio_request_kind::chip_info},
    {"line-info", Gpio_request_kind::line_info},
    {"line-request", Gpio_request_kind::line_request},
    {"set-values", Gpio_request_kind::set_values},
    {"get-values", Gpio_request_kind::get_values},
    {"set-config", Gpio_request_kind::set_config},
}};

template <typename Kinds> std::string names(const Kinds& kinds)
{
    std::string list;
    for (const auto& [name, kind] : kinds) {
        list += (list.empty() ? "" : ", ") + std::string(name);
    }
    return list;
}

std::optional<std::variant<Request_kind, Gpio_request_kind>> kind_named(const std::string& name)
{
    for (const auto& [known, kind] : spi_kinds) {
        if (name == known) {
            return kind;
        }
    }
    for (const auto& [known, kind] : gpio_kinds) {
        if (name == known) {
            return kind;
        }
    }
    return std::nullopt;
}

// The errnos of this system by name (EPERM, ...), in the order of their numbers.
constexpr int last_errno = 200;

int errno_named(const std::string& name)
{
    for (int e = 1; e <= last_errno; ++e) {
        const char* known = strerrorname_np(e);
        if (known != nullptr && name == known) {
            return e;
        }
    }
    return 0;
}

std::string errno_names()
{
    std::string list;
    for (int e = 1; e <= last_errno; ++e) {
        if (const char* known = strerrorname_np(e)) {
            list += (list.empty() ? "" : ", ") + std::string(known);
        }
    }
    return list;
}

} // namespace

std::optional<Fault> parse_fault(const std::string& word, std::string& why)
{
    const std::size_t first = word.find(':');
    const std::size_t second = first == std::string::npos ? first : word.find(':', first + 1);
    if (second == std::string::npos) {
        why = "not KIND:N:ERRNO (such as transfer:100:EIO)";
        return std::nullopt;
    }
    const std::string kind = word.substr(0, first);
    const std::string nth = word.substr(first + 1, second - first - 1);
    const std::string error = word.substr(second + 1);
    Fault fault;
    if (std::optional<std::variant<Request_kind, Gpio_request_kind>> known = kind_named(kind)) {
        fault.kind = *known;
    } else {
        why = "\"" + kind + "\" is no request kind; the kinds: " + names(spi_kinds) +
              " (the SPI device's), " + names(gpio_kinds) + " (the GPIO chips')";
        return std::nullopt;
    }
    auto [end, failed] = std::from_chars(nth.data(), nth.data() + nth.size(), fault.nth);
    if (failed != std::errc{} || end != nth.data() + nth.size() || fault.nth < 1) {
        why = "\"" + nth + "\" is not a count of requests from 1";
        return std::nullopt;
    }
    fault.error_number = errno_named(error);
    if (fault.error_number == 0) {
        why = "\"" + error + "\" is no errno name; the names: " + errno_names();
        return std::nullopt;
    }
    return fault;
}

void schedule(const std::vector<Fault>& faults, Spi_board& bus, Gpio_chips& chips)
{
    for (const Fault& fault : faults) {
        if (const auto* spi = std::get_if<Request_kind>(&fault.kind)) {
            bus.fail(*spi, fault.nth, fault.error_number);
        } else {
            chips.fail(std::get<Gpio_request_kind>(fault.kind), fault.nth, fault.error_number);
        }
    }
}

} // namespace sim_board
