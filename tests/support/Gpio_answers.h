// The answers of the SoC's GPIO controller to every question that
// machines/raspi/gpio_questions asks, one row per line it prints, in its order
// (Answers.h). The reference is the emulated Raspberry Pi 4 (machines/raspi/raspi4:
// Debian's kernel, gpiolib-cdev on pinctrl-bcm2711, the SPI driver's chip selects on GPIO
// 8 and 7), whose answer each row holds. Where another answers otherwise the row says what
// and why: a real Pi with Raspberry Pi OS, where Debian's device tree or QEMU differ (the
// lines' names, the pulls at reset); the simulated board answers as a real Pi does (a row
// would say where it does not). Header-only, for the simulated board's test
// (gpio_answers_test) and the Pis' (raspi_test).
#pragma once

#include "Answers.h"
#include "Child.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support::gpio_answers {

// Why a real Pi answers otherwise than the emulated one.
inline constexpr const char* names =
    "Debian's device tree (mainline Linux's) names the header's lines by their function "
    "(SDA1, SPI_MOSI, TXD1, ...); Raspberry Pi OS's, a real Pi's, names them GPIO2 to GPIO27, "
    "as the simulated board does";
inline constexpr const char* no_pulls =
    "QEMU's model of the GPIO controller applies the pulls that the kernel sets, but starts "
    "with none: an input that no request has given a bias reads 0. The BCM2711 resets to "
    "pulls up on GPIO 0 to 8 and down on 9 to 27 (its data sheet's table of the GPIO pins' "
    "defaults), so on a real Pi GPIO 4 reads 1 and GPIO 17 reads 0";

// clang-format off
inline const std::vector<Answer>& table()
{
    static const std::vector<Answer> rows = {
        {"Chips", "chips", "pinctrl-bcm2711 raspberrypi-exp-gpio"},
        {"OpenTheController", "open the controller", "0"},
        {"ChipInfo", "chip info", "label pinctrl-bcm2711, 58 lines"},
        {"Line0", "line 0", "\"ID_SDA\" \"\" input"},
        {"Line1", "line 1", "\"ID_SCL\" \"\" input"},
        {"Line2", "line 2", "\"SDA1\" \"\" input", {"\"GPIO2\" \"\" input", names}},
        {"Line3", "line 3", "\"SCL1\" \"\" input", {"\"GPIO3\" \"\" input", names}},
        {"Line4", "line 4", "\"GPIO_GCLK\" \"\" input", {"\"GPIO4\" \"\" input", names}},
        {"Line5", "line 5", "\"GPIO5\" \"\" input"},
        {"Line6", "line 6", "\"GPIO6\" \"\" input"},
        {"Line7", "line 7", "\"SPI_CE1_N\" \"spi0 CS1\" used active_low output", {"\"GPIO7\" \"spi0 CS1\" used active_low output", names}},
        {"Line8", "line 8", "\"SPI_CE0_N\" \"spi0 CS0\" used active_low output", {"\"GPIO8\" \"spi0 CS0\" used active_low output", names}},
        {"Line9", "line 9", "\"SPI_MISO\" \"\" input", {"\"GPIO9\" \"\" input", names}},
        {"Line10", "line 10", "\"SPI_MOSI\" \"\" input", {"\"GPIO10\" \"\" input", names}},
        {"Line11", "line 11", "\"SPI_SCLK\" \"\" input", {"\"GPIO11\" \"\" input", names}},
        {"Line12", "line 12", "\"GPIO12\" \"\" input"},
        {"Line13", "line 13", "\"GPIO13\" \"\" input"},
        {"Line14", "line 14", "\"TXD1\" \"\" input", {"\"GPIO14\" \"\" input", names}},
        {"Line15", "line 15", "\"RXD1\" \"\" input", {"\"GPIO15\" \"\" input", names}},
        {"Line16", "line 16", "\"GPIO16\" \"\" input"},
        {"Line17", "line 17", "\"GPIO17\" \"\" input"},
        {"Line18", "line 18", "\"GPIO18\" \"\" input"},
        {"Line19", "line 19", "\"GPIO19\" \"\" input"},
        {"Line20", "line 20", "\"GPIO20\" \"\" input"},
        {"Line21", "line 21", "\"GPIO21\" \"\" input"},
        {"Line22", "line 22", "\"GPIO22\" \"\" input"},
        {"Line23", "line 23", "\"GPIO23\" \"\" input"},
        {"Line24", "line 24", "\"GPIO24\" \"\" input"},
        {"Line25", "line 25", "\"GPIO25\" \"\" input"},
        {"Line26", "line 26", "\"GPIO26\" \"\" input"},
        {"Line27", "line 27", "\"GPIO27\" \"\" input"},
        {"Line28", "line 28", "\"RGMII_MDIO\" \"\" input"},
        {"Line29", "line 29", "\"RGMIO_MDC\" \"\" input"},
        {"Line30", "line 30", "\"CTS0\" \"\" input"},
        {"Line31", "line 31", "\"RTS0\" \"\" input"},
        {"Line32", "line 32", "\"TXD0\" \"\" input"},
        {"Line33", "line 33", "\"RXD0\" \"\" input"},
        {"Line34", "line 34", "\"SD1_CLK\" \"\" input"},
        {"Line35", "line 35", "\"SD1_CMD\" \"\" input"},
        {"Line36", "line 36", "\"SD1_DATA0\" \"\" input"},
        {"Line37", "line 37", "\"SD1_DATA1\" \"\" input"},
        {"Line38", "line 38", "\"SD1_DATA2\" \"\" input"},
        {"Line39", "line 39", "\"SD1_DATA3\" \"\" input"},
        {"Line40", "line 40", "\"PWM0_MISO\" \"\" input"},
        {"Line41", "line 41", "\"PWM1_MOSI\" \"\" input"},
        {"Line42", "line 42", "\"STATUS_LED_G_CLK\" \"\" input"},
        {"Line43", "line 43", "\"SPIFLASH_CE_N\" \"\" input"},
        {"Line44", "line 44", "\"SDA0\" \"\" input"},
        {"Line45", "line 45", "\"SCL0\" \"\" input"},
        {"Line46", "line 46", "\"RGMII_RXCLK\" \"\" input"},
        {"Line47", "line 47", "\"RGMII_RXCTL\" \"\" input"},
        {"Line48", "line 48", "\"RGMII_RXD0\" \"\" input"},
        {"Line49", "line 49", "\"RGMII_RXD1\" \"\" input"},
        {"Line50", "line 50", "\"RGMII_RXD2\" \"\" input"},
        {"Line51", "line 51", "\"RGMII_RXD3\" \"\" input"},
        {"Line52", "line 52", "\"RGMII_TXCLK\" \"\" input"},
        {"Line53", "line 53", "\"RGMII_TXCTL\" \"\" input"},
        {"Line54", "line 54", "\"RGMII_TXD0\" \"\" input"},
        {"Line55", "line 55", "\"RGMII_TXD1\" \"\" input"},
        {"Line56", "line 56", "\"RGMII_TXD2\" \"\" input"},
        {"Line57", "line 57", "\"RGMII_TXD3\" \"\" input"},
        {"V2LineInfoOfTheLinePastTheLast", "v2 line info of the line past the last", "EINVAL"},
        {"V2RequestInput4AtItsResetPull", "v2 request input 4 at its reset pull", "0"},
        {"V2RequestInput4AtItsResetPullValue", "  value", "0", {"1", no_pulls}},
        {"V2RequestInput17AtItsResetPull", "v2 request input 17 at its reset pull", "0"},
        {"V2RequestInput17AtItsResetPullValue", "  value", "0"},
        {"V1LineInfo17", "v1 line info 17", "flags 0x0, consumer \"\""},
        {"V2RequestNone", "v2 request none", "0"},
        {"V2RequestNoneLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input"},
        {"V2RequestInput", "v2 request input", "0"},
        {"V2RequestInputLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input"},
        {"V2RequestOutput", "v2 request output", "0"},
        {"V2RequestOutputLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used output"},
        {"V2RequestInputOutput", "v2 request input output", "EINVAL"},
        {"V2RequestInputOutputLine17Then", "  line 17 then", "\"GPIO17\" \"\" output"},
        {"V2RequestInputActiveLow", "v2 request input active_low", "0"},
        {"V2RequestInputActiveLowLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used active_low input"},
        {"V2RequestInputEdgeRising", "v2 request input edge_rising", "0"},
        {"V2RequestInputEdgeRisingLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input edge_rising"},
        {"V2RequestInputEdgeFalling", "v2 request input edge_falling", "0"},
        {"V2RequestInputEdgeFallingLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input edge_falling"},
        {"V2RequestInputEdgeBoth", "v2 request input edge_both", "0"},
        {"V2RequestInputEdgeBothLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input edge_rising edge_falling"},
        {"V2RequestOutputEdgeRising", "v2 request output edge_rising", "EINVAL"},
        {"V2RequestOutputEdgeRisingLine17Then", "  line 17 then", "\"GPIO17\" \"\" input"},
        {"V2RequestEdgeRisingAlone", "v2 request edge_rising alone", "EINVAL"},
        {"V2RequestEdgeRisingAloneLine17Then", "  line 17 then", "\"GPIO17\" \"\" input"},
        {"V2RequestInputBiasPullUp", "v2 request input bias_pull_up", "0"},
        {"V2RequestInputBiasPullUpLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input pull_up"},
        {"V2RequestInputBiasPullDown", "v2 request input bias_pull_down", "0"},
        {"V2RequestInputBiasPullDownLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input pull_down"},
        {"V2RequestInputBiasDisabled", "v2 request input bias_disabled", "0"},
        {"V2RequestInputBiasDisabledLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input bias_disabled"},
        {"V2RequestInputPullUpPullDown", "v2 request input pull_up pull_down", "EINVAL"},
        {"V2RequestInputPullUpPullDownLine17Then", "  line 17 then", "\"GPIO17\" \"\" input"},
        {"V2RequestOutputBiasPullUp", "v2 request output bias_pull_up", "0"},
        {"V2RequestOutputBiasPullUpLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used output pull_up"},
        {"V2RequestBiasPullUpAlone", "v2 request bias_pull_up alone", "EINVAL"},
        {"V2RequestBiasPullUpAloneLine17Then", "  line 17 then", "\"GPIO17\" \"\" output"},
        {"V2RequestOutputOpenDrain", "v2 request output open_drain", "0"},
        {"V2RequestOutputOpenDrainLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used output open_drain"},
        {"V2RequestOutputOpenSource", "v2 request output open_source", "0"},
        {"V2RequestOutputOpenSourceLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used output open_source"},
        {"V2RequestOutputOpenDrainOpenSource", "v2 request output open_drain open_source", "EINVAL"},
        {"V2RequestOutputOpenDrainOpenSourceLine17Then", "  line 17 then", "\"GPIO17\" \"\" output"},
        {"V2RequestInputOpenDrain", "v2 request input open_drain", "EINVAL"},
        {"V2RequestInputOpenDrainLine17Then", "  line 17 then", "\"GPIO17\" \"\" output"},
        {"V2RequestInputEdgeRisingClockRealtime", "v2 request input edge_rising clock_realtime", "0"},
        {"V2RequestInputEdgeRisingClockRealtimeLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input edge_rising clock_realtime"},
        {"V2RequestInputEdgeRisingClockHte", "v2 request input edge_rising clock_hte", "EOPNOTSUPP"},
        {"V2RequestInputEdgeRisingClockHteLine17Then", "  line 17 then", "\"GPIO17\" \"\" input"},
        {"V2RequestInputClockRealtimeClockHte", "v2 request input clock_realtime clock_hte", "EOPNOTSUPP"},
        {"V2RequestInputClockRealtimeClockHteLine17Then", "  line 17 then", "\"GPIO17\" \"\" input"},
        {"V2RequestInputBit20", "v2 request input bit 20", "EINVAL"},
        {"V2RequestInputBit20Line17Then", "  line 17 then", "\"GPIO17\" \"\" input"},
        {"V2RequestInputDebounce1000Us", "v2 request input debounce 1000 us", "0"},
        {"V2RequestInputDebounce1000UsLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input debounce 1000 us"},
        {"V2RequestInputNoLines", "v2 request input no lines", "EINVAL"},
        {"V2RequestInputLine58", "v2 request input line 58", "EINVAL"},
        {"V2RequestInputLines2222", "v2 request input lines 22 22", "EBUSY"},
        {"V2RequestInputLine7ChipSelect1", "v2 request input line 7 (chip select 1)", "EBUSY"},
        {"V2RequestInputLine8ChipSelect0", "v2 request input line 8 (chip select 0)", "EBUSY"},
        {"V2RequestOutputs2227At10", "v2 request outputs 22 27 at 1 0", "0"},
        {"V2RequestOutputs2227At10Values", "  values", "1 0"},
        {"V2RequestOutputs2227At10V2RequestInput22Again", "  v2 request input 22 again", "EBUSY"},
        {"V2RequestOutputs2227At10SetValues01", "  set values 0 1", "0"},
        {"V2RequestOutputs2227At10Values2", "  values", "0 1"},
        {"V2RequestOutputs2227At10SetValuesOfNoLine", "  set values of no line", "EINVAL"},
        {"V2RequestOutputs2227At10Line22Then", "  line 22 then", "\"GPIO22\" \"gpio_questions\" used output"},
        {"V2RequestOutputs2227At10SetConfigInput", "  set config input", "0"},
        {"V2RequestOutputs2227At10Line22Then2", "  line 22 then", "\"GPIO22\" \"gpio_questions\" used input"},
        {"V2RequestOutputs2227At10SetValuesOfInputs", "  set values of inputs", "EPERM"},
        {"V2RequestOutputs2227At10SetConfigInputOutput", "  set config input output", "EINVAL"},
        {"Line22AfterTheRelease", "line 22 after the release", "\"GPIO22\" \"\" input"},
        {"V2RequestInputEdgeBoth17", "v2 request input edge_both 17", "0"},
        {"V2RequestInputEdgeBoth17EventsIn02S", "  events in 0.2 s", "none"},
        {"V1EventRequestBothEdges17", "v1 event request both edges 17", "0"},
        {"V1EventRequestBothEdges17EventsIn02S", "  events in 0.2 s", "none"},
        {"V1EventRequestOfAnOutput", "v1 event request of an output", "EINVAL"},
        {"V2WatchLine27", "v2 watch line 27", "0"},
        {"V2WatchLine27Again", "v2 watch line 27 again", "EBUSY"},
        {"V2RequestOutput27", "v2 request output 27", "0"},
        {"V2RequestOutput27WatchEvents", "  watch events", "requested 27"},
        {"V2RequestOutput27WatchEventsAfterSetConfig", "  watch events after set config", "reconfigured 27"},
        {"V2RequestOutput27WatchEventsAfterTheRelease", "  watch events after the release", "released 27"},
        {"V2UnwatchLine27", "v2 unwatch line 27", "0"},
        {"V2UnwatchLine27Again", "v2 unwatch line 27 again", "EBUSY"},
        {"V1WatchLine27", "v1 watch line 27", "EPERM"},
        {"V1HandleInputBiasPullDown", "v1 handle input bias_pull_down", "0"},
        {"V1HandleInputBiasPullDownValue", "  value", "0"},
        {"V1HandleInputBiasPullDownLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input pull_down"},
        {"V1HandleOutput", "v1 handle output", "0"},
        {"V1HandleOutputValue", "  value", "1"},
        {"V1HandleOutputLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used output"},
        {"V1HandleInputOutput", "v1 handle input output", "EINVAL"},
        {"V1HandleInputOutputValue", "  value", "EBADF"},
        {"V1HandleInputOutputLine17Then", "  line 17 then", "\"GPIO17\" \"\" output"},
        {"V1HandleInputOpenDrain", "v1 handle input open_drain", "EINVAL"},
        {"V1HandleInputOpenDrainValue", "  value", "EBADF"},
        {"V1HandleInputOpenDrainLine17Then", "  line 17 then", "\"GPIO17\" \"\" output"},
        {"V1HandleOutputOpenDrainOpenSource", "v1 handle output open_drain open_source", "EINVAL"},
        {"V1HandleOutputOpenDrainOpenSourceValue", "  value", "EBADF"},
        {"V1HandleOutputOpenDrainOpenSourceLine17Then", "  line 17 then", "\"GPIO17\" \"\" output"},
        {"V1HandleInputBiasPullUp", "v1 handle input bias_pull_up", "0"},
        {"V1HandleInputBiasPullUpValue", "  value", "1"},
        {"V1HandleInputBiasPullUpLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used input pull_up"},
        {"V1HandleBiasPullUpAlone", "v1 handle bias_pull_up alone", "EINVAL"},
        {"V1HandleBiasPullUpAloneValue", "  value", "EBADF"},
        {"V1HandleBiasPullUpAloneLine17Then", "  line 17 then", "\"GPIO17\" \"\" input"},
        {"V1HandleInputPullUpPullDown", "v1 handle input pull_up pull_down", "EINVAL"},
        {"V1HandleInputPullUpPullDownValue", "  value", "EBADF"},
        {"V1HandleInputPullUpPullDownLine17Then", "  line 17 then", "\"GPIO17\" \"\" input"},
        {"V1HandleOutputActiveLow", "v1 handle output active_low", "0"},
        {"V1HandleOutputActiveLowValue", "  value", "1"},
        {"V1HandleOutputActiveLowLine17Then", "  line 17 then", "\"GPIO17\" \"gpio_questions\" used active_low output"},
        {"V1HandleInputBit9", "v1 handle input bit 9", "EINVAL"},
        {"V1HandleInputBit9Value", "  value", "EBADF"},
        {"V1HandleInputBit9Line17Then", "  line 17 then", "\"GPIO17\" \"\" output"},
        {"V1HandleOutputs2227At10", "v1 handle outputs 22 27 at 1 0", "0"},
        {"V1HandleOutputs2227At10SetValues01", "  set values 0 1", "0"},
        {"V1HandleOutputs2227At10Values", "  values", "0 1"},
        {"V1HandleOutputs2227At10SetConfigInput", "  set config input", "0"},
        {"V1HandleOutputs2227At10SetValuesOfInputs", "  set values of inputs", "EPERM"},
    };
    return rows;
}
// clang-format on

// The row of the table in a run of the client answers `expected` (Answers.h).
inline void expect_answer(const std::vector<std::string>& lines, const Answer& row,
                          const char* expected, const char* why, const std::string& where)
{
    test_support::expect_answer(table(), lines, row, expected, why, where);
}

// The client's lines on the simulated board, run by the launcher as a user runs it; the
// client is the one built for this machine.
inline std::vector<std::string> simulated_lines()
{
    const Outcome outcome = run(sim_board_launch({build_tree_path("raspi/gpio_questions")}));
    EXPECT_EQ(describe(outcome), exited_with(0)) << outcome.err;
    return lines_of(outcome.out);
}

} // namespace test_support::gpio_answers
