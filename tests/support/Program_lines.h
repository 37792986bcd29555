// The lines the programs and the launcher print, as the tests expect them byte for byte,
// made of the texts of texts.txt (Texts.h), which says each once.
#pragma once

#include "Texts.h"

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
// a blank after every byte.
inline const std::string echo_line = std::string(texts::sent_prefix) + "11 05 FF ";

// adc_reader's line for one reading, without its newline and with it.
inline std::string reading(std::uint32_t value)
{
    return texts::reading_prefix + std::to_string(value);
}

inline std::string reading_line(std::uint32_t value)
{
    return reading(value) + "\n";
}

// The value of one reading line without its newline, as adc_reader prints it: the prefix,
// then the 24-bit value in decimal with no leading zero. Nothing for any other line.
inline std::optional<std::uint32_t> reading_value(std::string_view line)
{
    const std::string_view prefix = texts::reading_prefix;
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
            return testing::AssertionFailure()
                   << "line " << number << ": " << line
                   << " (not a reading: texts::reading_prefix, then a value)";
        }
        from = end + 1;
    }
    return testing::AssertionSuccess();
}

// What both SPI programs say on standard error when a transfer fails, for the reason the
// C library gives the errno (strerror).
inline std::string transfer_error(const std::string& reason)
{
    return texts::error_line(texts::spi_transfer_failed, reason);
}

// led_blink's whole standard output once its pin is set up: both lines.
inline std::string blink_lines()
{
    return std::string(texts::blink_start) + "\n" + texts::blink_set_up + "\n";
}

// The launcher's notice on standard error before the program starts: the board as the
// options leave it, then with the stock converter, then with led_blink on the GPIO backend.
inline const std::string launcher_notice =
    std::string(texts::launcher_board(texts::launcher_pi4)) + "\n" + texts::launcher_framing + "\n";
inline const std::string launcher_stock_notice =
    std::string(texts::launcher_board(texts::launcher_pi4)) + "\n" + texts::launcher_stock + "\n";
inline const std::string launcher_backend_notice = launcher_notice + texts::launcher_backend + "\n";

// The launcher's line when the word where a program should be names none (why: "a
// folder", "an empty word", the system's reason, ...); it ends with status 2.
inline std::string launcher_no_program(const std::string& word, const std::string& why)
{
    return texts::launcher_no_program(word, why) + "\n";
}

// The same for a name that is neither beside the launcher (in bin_dir) nor on PATH.
inline std::string launcher_no_program_named(const std::string& word, const std::string& bin_dir)
{
    return launcher_no_program(word, texts::launcher_nowhere(bin_dir));
}

// The launcher's line when the board cannot be made, after its notice; status 1. where:
// "TMPDIR (/dir)", or "/tmp (TMPDIR unset)"; limit: "ulimit -n 13", "ulimit -v 20480".
inline std::string launcher_board_in_tmpdir_failure(const std::string& where,
                                                    const std::string& reason)
{
    return texts::launcher_board_in(where, reason) + "\n";
}

inline std::string launcher_board_limit_failure(const std::string& reason, const std::string& limit)
{
    return texts::launcher_board_limit(reason, limit) + "\n";
}

// The launcher's line for a capture file it cannot write, and why, for the files it refuses.
inline std::string launcher_capture_failure(const std::string& path, const std::string& why)
{
    return texts::launcher_capture_failed(path, why) + "\n";
}

// The launcher's line when its usage (--help) cannot be written; status 1.
inline std::string launcher_usage_failure(const std::string& reason)
{
    return texts::launcher_usage_failed(reason) + "\n";
}

} // namespace test_support
