// sim_board_run --fail KIND:N:ERRNO: the Nth request of a kind fails with that errno, as the
// kernel's return, and the program's own handling runs: adc_reader's and spi_sender's
// messages and statuses as their pages give them, led_blink's on the GPIO backend, and
// clients nobody here wrote (py-spidev, libgpiod's tools) saying the system's reason.
#include "Cases.h"
#include "Child.h"
#include "Files.h"
#include "Gpio_tools.h"
#include "Launcher_fixture.h"
#include "Program_lines.h"
#include "Settings.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using test_support::describe;
using test_support::exited_with;
using test_support::Outcome;
namespace texts = test_support::texts;

using Faults = test_support::Launcher_test;

// One of our SPI programs with failures scheduled: its whole output and its end. adc_reader
// reads 7 then 9 (--readings), its configuration write being the first transfer.
struct Program_case : test_support::Named_case {
    std::vector<std::string> faults; // each after a --fail
    const char* program;
    std::string out;
    std::string err; // after the launcher's notice
};

class FailedRequests : public Faults, public testing::WithParamInterface<Program_case> {};

TEST_P(FailedRequests, RunTheProgramsOwnHandling)
{
    const Program_case& c = GetParam();
    const std::string readings = file("readings.txt");
    std::ofstream(readings) << "7\n9\n";
    std::vector<std::string> words = {"--readings", readings};
    for (const std::string& fault : c.faults) {
        words.insert(words.end(), {"--fail", fault});
    }
    words.emplace_back(c.program);
    const Outcome outcome = test_support::run(launcher(words));
    EXPECT_EQ(describe(outcome), exited_with(1));
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, test_support::launcher_notice + texts::launcher_readings("2", readings) +
                               "\n" + c.err);
}

std::string said(const char* message, int error)
{
    return texts::error_line(message, std::strerror(error));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FailedRequests,
    testing::Values(Program_case{"AdcReaderMode",
                                 {"write-mode:1:EINVAL"},
                                 "adc_reader",
                                 "",
                                 said(texts::spi_mode_failed, EINVAL)},
                    Program_case{"AdcReaderBits",
                                 {"write-bits-per-word:1:EINVAL"},
                                 "adc_reader",
                                 "",
                                 said(texts::spi_bits_failed, EINVAL)},
                    Program_case{"AdcReaderSpeed",
                                 {"write-max-speed:1:EINVAL"},
                                 "adc_reader",
                                 "",
                                 said(texts::spi_speed_failed, EINVAL)},
                    Program_case{"AdcReaderConfigurationWrite",
                                 {"transfer:1:EIO"},
                                 "adc_reader",
                                 "",
                                 said(texts::spi_transfer_failed, EIO)},
                    // The readings go on until the failure, the file's values in order: transfers 2
                    // to 99, 98 readings.
                    Program_case{"AdcReaderHundredthTransfer",
                                 {"transfer:100:EIO"},
                                 "adc_reader",
                                 test_support::repeated(test_support::reading_line(7) +
                                                            test_support::reading_line(9),
                                                        49),
                                 said(texts::spi_transfer_failed, EIO)},
                    // The first failure of two ends it.
                    Program_case{"AdcReaderTheFirstOfTwo",
                                 {"transfer:4:ESHUTDOWN", "transfer:3:ETIMEDOUT"},
                                 "adc_reader",
                                 test_support::reading_line(7),
                                 said(texts::spi_transfer_failed, ETIMEDOUT)},
                    Program_case{"SpiSenderMode",
                                 {"write-mode:1:EINVAL"},
                                 "spi_sender",
                                 "",
                                 said(texts::spi_mode_failed, EINVAL)},
                    Program_case{"SpiSenderSpeed",
                                 {"write-max-speed:1:EINVAL"},
                                 "spi_sender",
                                 "",
                                 said(texts::spi_speed_failed, EINVAL)},
                    Program_case{"SpiSenderSecondTransfer",
                                 {"transfer:2:ETIMEDOUT"},
                                 "spi_sender",
                                 test_support::echo_line + "\n",
                                 said(texts::spi_transfer_failed, ETIMEDOUT)}),
    test_support::case_name);

// py-spidev raises the errno of each failed transfer, and the ones after it are answered:
// two failures of one kind scheduled, the client going on after each.
TEST_F(Faults, PySpidevGetsEachFailureAsItsOSError)
{
    test_support::need_tool(access("/usr/bin/python3", X_OK) == 0 ? ""
                                                                  : "python3 is not installed");
    const Outcome outcome = test_support::run(launcher(
        {"--fail", "transfer:2:EIO", "--fail", "transfer:3:EAGAIN", "/usr/bin/python3", "-c",
         "import spidev\n"
         "s = spidev.SpiDev()\n"
         "s.open(0, 0)\n"
         "for i in range(4):\n"
         "    try:\n"
         "        s.xfer2([0x02, 0x80])\n"
         "        print('answered')\n"
         "    except OSError as e:\n"
         "        print(e.errno, e.strerror)\n"}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    EXPECT_EQ(outcome.out, "answered\n" + std::to_string(EIO) + " " + std::strerror(EIO) + "\n" +
                               std::to_string(EAGAIN) + " " + std::strerror(EAGAIN) +
                               "\nanswered\n");
}

class GpioFaults : public Faults {
  protected:
    void SetUp() override { gpio_tools::need_the_tools(); }
};

// libgpiod's tools meet the chips' failures, on the board with no option but --fail: the
// GPIO controller is there whichever library led_blink would drive.
TEST_F(GpioFaults, LibgpiodsToolsSayTheReason)
{
    struct Tool_case {
        std::vector<std::string> words;
        int error;
    };
    for (const Tool_case& c : std::vector<Tool_case>{
             {{"--fail", "chip-info:1:EIO", "gpiodetect"}, EIO},
             {gpio_tools::either<std::vector<std::string>>(
                  {"--fail", "line-request:1:EBUSY", "gpioset", "gpiochip0", "17=1"},
                  {"--fail", "line-request:1:EBUSY", "gpioset", "-t0", "-c", "gpiochip0", "17=1"}),
              EBUSY},
         }) {
        SCOPED_TRACE(c.words[1]);
        const Outcome outcome = test_support::run(launcher(c.words));
        EXPECT_NE(describe(outcome), exited_with(0));
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(outcome.err.starts_with(test_support::launcher_notice)) << outcome.err;
        EXPECT_NE(outcome.err.find(std::string(": ") + std::strerror(c.error) + "\n"),
                  std::string::npos)
            << outcome.err;
    }
}

// led_blink on the GPIO backend whose line request is refused: the backend's own message,
// then its writes go nowhere, said once. A shell on the board stops it once the second
// message has come.
TEST_F(GpioFaults, LedBlinkOnTheBackendSaysTheRefusedLine)
{
    const std::string err = file("led_blink.err");
    const std::string script =
        "\"$1\" 2>\"$2\" & blink=$!\n"
        "n=0; until grep -qs digitalWrite \"$2\"; do n=$((n + 1)); [ $n -lt 600 ] || break; "
        "sleep 0.05; done\n"
        "kill -TERM $blink; wait $blink 2>/dev/null; echo \"led_blink $?\"\n";
    const Outcome outcome = test_support::run(
        launcher({"--gpio", "backend", "--fail", "line-request:1:EBUSY", "/bin/sh", "-c", script,
                  "sh", test_support::native_program_path("led_blink"), err}));
    EXPECT_EQ(describe(outcome), exited_with(0));
    EXPECT_EQ(outcome.out, test_support::blink_lines() + "led_blink 143\n");
    EXPECT_EQ(outcome.err, test_support::launcher_backend_notice);
    EXPECT_EQ(test_support::read_file(err),
              test_support::as_lines(
                  {texts::gpio_output_refused("8", "2", "/dev/gpiochip0", std::strerror(EBUSY)),
                   texts::gpio_write_not_output("8")}));
}

} // namespace
