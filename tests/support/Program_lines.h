// The lines the programs and the launcher print, as the tests expect them byte for byte:
// each written here once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// spi_sender's line for each pattern it sent, without its newline (as read_line gives it):
// both accents are UTF-8 (C3 A9), no blank after the colon, a blank after every byte.
inline constexpr const char* echo_line = "Donn\xC3\xA9"
                                         "es envoy\xC3\xA9"
                                         "es :11 05 FF ";

// adc_reader's line for one reading: what comes before the value, the line without its
// newline, and the line with it.
inline constexpr const char* reading_prefix = "Valeur du CAN : ";

inline std::string reading(std::uint32_t value)
{
    return reading_prefix + std::to_string(value);
}

inline std::string reading_line(std::uint32_t value)
{
    return reading(value) + "\n";
}

// The value of one reading line without its newline, as adc_reader prints it: the prefix,
// then the 24-bit value in decimal with no leading zero. Nothing for any other line.
inline std::optional<std::uint32_t> reading_value(std::string_view line)
{
    const std::string_view prefix = reading_prefix;
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view digits = line.substr(prefix.size());
    if (digits.empty() || digits.size() > 8 || (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value >= 1u << 24) {
        return std::nullopt;
    }
    return value;
}

// Whether text is reading lines only, each whole: none cut at its end. The failure names the
// first line that is not one.
inline testing::AssertionResult whole_readings(const std::string& text)
{
    if (!text.empty() && text.back() != '\n') {
        return testing::AssertionFailure()
               << "the last line is cut: ..."
               << text.substr(text.size() - std::min<std::size_t>(text.size(), 40));
    }
    std::size_t number = 0;
    for (std::size_t from = 0; from < text.size(); ++number) {
        const std::size_t end = text.find('\n', from);
        const std::string_view line(text.data() + from, end - from);
        if (!reading_value(line)) {
            return testing::AssertionFailure() << "line " << number << ": " << line;
        }
        from = end + 1;
    }
    return testing::AssertionSuccess();
}

// What both SPI programs say on standard error when a transfer fails, for the reason the
// C library gives the errno (strerror).
inline std::string transfer_error(const std::string& reason)
{
    return "Erreur lors du transfert SPI: " + reason + "\n";
}

// What the SPI programs say on standard error, before the reason, when their output
// cannot be written; and what the other programs say then.
inline constexpr const char* spi_output_failure = "Erreur lors de l'\xC3\xA9"
                                                  "criture sur la sortie standard";
inline constexpr const char* line_output_failure = "Cannot write to standard output";

// The tickers' two lines.
inline constexpr const char* hello_world = "Hello, World!";
inline constexpr const char* half_sec = "Half Sec";

// led_blink's line at its start, and its line once the pin is set up.
inline constexpr const char* blink_start_line = "Raspberry Pi blink";
inline constexpr const char* blink_set_up_line = "MAIN after setup";

// led_blink's line on standard error, last, when wiringPiSetup fails.
inline constexpr const char* blink_setup_failed_line = "wiringPiSetup failed";

// led_blink's whole standard output once its pin is set up: both lines.
inline std::string blink_lines()
{
    return std::string(blink_start_line) + "\n" + blink_set_up_line + "\n";
}

// The launcher's notice on standard error before the program starts.
inline constexpr const char* launcher_notice =
    "sim_board_run: simulated board, no hardware: /dev/spidev0.0 is a simulated MCP3564 "
    "converter (Ctrl-C stops)\n";

// The launcher's line when the word where a program should be names none (why: "a
// folder", "an empty word", the system's reason, ...); it ends with status 2.
inline std::string launcher_no_program(const std::string& word, const std::string& why)
{
    return "sim_board_run: no program \"" + word + "\": " + why + "\n";
}

// The same for a name that is neither beside the launcher (in bin_dir) nor on PATH.
inline std::string launcher_no_program_named(const std::string& word, const std::string& bin_dir)
{
    return launcher_no_program(word, "not beside sim_board_run (" + bin_dir + "), nor on PATH");
}

// The launcher's line when the board cannot be made, after its notice; status 1. where:
// "TMPDIR (/dir)", or "/tmp (TMPDIR unset)"; limit: "ulimit -n 13", "ulimit -v 20480".
inline std::string launcher_board_in_tmpdir_failure(const std::string& where,
                                                    const std::string& reason)
{
    return "sim_board_run: cannot make the simulated board in " + where + ": " + reason + "\n";
}

inline std::string launcher_board_limit_failure(const std::string& reason, const std::string& limit)
{
    return "sim_board_run: cannot make the simulated board: " + reason + " (" + limit + ")\n";
}

// The launcher's line for a capture file it cannot write, and why, for the files it refuses.
inline std::string launcher_capture_failure(const std::string& path, const std::string& why)
{
    return "sim_board_run: cannot write the capture " + path + ": " + why + "\n";
}
inline constexpr const char* capture_symlink_refused =
    "a symbolic link, which a capture does not follow";
inline constexpr const char* capture_fifo_refused =
    "a FIFO, which would hold the program up (a capture goes into a file)";
inline std::string capture_standard_refused(const std::string& stream) // "output", "error"
{
    return "the program's standard " + stream + " too";
}

// The launcher's line when its usage (--help) cannot be written; status 1.
inline std::string launcher_usage_failure(const std::string& reason)
{
    return "sim_board_run: cannot write the usage: " + reason + "\n";
}

} // namespace test_support
