// The GPIO chips of the boards the simulated board stands for, as the Raspberry Pi kernel's
// device trees and drivers make them: bcm2711-rpi-4-b.dts; for the Pi 5, bcm2712-rpi-5-b.dts
// (its gpio-line-names, bank widths and the lines its devices hold), bcm2712-rpi.dtsi
// (aliases gpiochip0 and gpiochip10, which gpiolib.c's numbering follows: the chips without
// an alias come after the highest), bcm2712.dtsi and bcm2712-ds.dtsi (the banks, and which
// have an interrupt controller), rp1.dtsi, pinctrl-rp1.c and gpio-brcmstb.c (labels, line
// counts).
#include "Gpio_chips.h"

#include <linux/gpio.h>

#include <algorithm>
#include <iterator>

namespace sim_board {
namespace {

// The 40-pin header's lines 0 to 27 as both boards' trees name them.
std::vector<std::string> header_names()
{
    std::vector<std::string> names = {"ID_SDA", "ID_SCL"};
    for (int line = 2; line <= 27; ++line) {
        names.push_back("GPIO" + std::to_string(line));
    }
    return names;
}

// The header's pulls at reset: up on 0 to 8, down on 9 to 27, the BCM2711's. The RP1's are
// taken to be the same: neither pinctrl-rp1.c (which sets no pull at probe) nor the trees
// say what they are.
std::vector<Gpio_pull> header_pulls()
{
    std::vector<Gpio_pull> pulls(28, Gpio_pull::down);
    std::fill(pulls.begin(), pulls.begin() + 9, Gpio_pull::up);
    return pulls;
}

// A line that a driver or hog holds, under its consumer, an output at its logical value.
Gpio_kernel_line held_output(unsigned offset, const char* consumer, int value,
                             bool active_low = false)
{
    std::uint64_t flags = GPIO_V2_LINE_FLAG_OUTPUT;
    if (active_low) {
        flags |= GPIO_V2_LINE_FLAG_ACTIVE_LOW;
    }
    return {.offset = offset, .consumer = consumer, .flags = flags, .value = value};
}

// An active-low input that a driver holds.
Gpio_kernel_line held_input(unsigned offset, const char* consumer)
{
    return {.offset = offset,
            .consumer = consumer,
            .flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW,
            .value = 0};
}

template <std::size_t n> void append(std::vector<std::string>& names, const char* const (&more)[n])
{
    names.insert(names.end(), std::begin(more), std::end(more));
}

// The SPI controller's chip selects (cs-gpios = <&gpio 8 1>, <&gpio 7 1>): requested by
// the SPI core low, that is inactive, so high on the pin.
// cppcheck-suppress constParameter ; its kernel_lines grow
void hold_chip_selects(Gpio_chip& chip)
{
    chip.kernel_lines.push_back(held_output(8, "spi0 CS0", 0, true));
    chip.kernel_lines.push_back(held_output(7, "spi0 CS1", 0, true));
}

} // namespace

int reset_level(const Gpio_chip& chip, unsigned line)
{
    return line < chip.pulls.size() && chip.pulls[line] == Gpio_pull::up ? 1 : 0;
}

Gpio_chip raspberry_pi_4_controller()
{
    Gpio_chip chip{.label = "pinctrl-bcm2711", .line_names = header_names()};
    // Lines 28 to 57.
    append(chip.line_names,
           {"RGMII_MDIO",    "RGMIO_MDC",  "CTS0",       "RTS0",        "TXD0",
            "RXD0",          "SD1_CLK",    "SD1_CMD",    "SD1_DATA0",   "SD1_DATA1",
            "SD1_DATA2",     "SD1_DATA3",  "PWM0_MISO",  "PWM1_MOSI",   "STATUS_LED_G_CLK",
            "SPIFLASH_CE_N", "SDA0",       "SCL0",       "RGMII_RXCLK", "RGMII_RXCTL",
            "RGMII_RXD0",    "RGMII_RXD1", "RGMII_RXD2", "RGMII_RXD3",  "RGMII_TXCLK",
            "RGMII_TXCTL",   "RGMII_TXD0", "RGMII_TXD1", "RGMII_TXD2",  "RGMII_TXD3"});
    chip.number = 0;
    chip.pulls = header_pulls();
    return chip;
}

std::vector<Gpio_chip> raspberry_pi_4_chips(bool spi)
{
    Gpio_chip controller = raspberry_pi_4_controller();
    if (spi) {
        hold_chip_selects(controller);
    }
    Gpio_chip expander{.label = "raspberrypi-exp-gpio",
                       .line_names = {"BT_ON", "WL_ON", "PWR_LED_OFF", "GLOBAL_RESET",
                                      "VDD_SD_IO_SEL", "CAM_GPIO", "SD_PWR_ON", "SD_OC_N"},
                       .number = 1,
                       .device = "/devices/platform/soc/soc:firmware/soc:firmware:gpio",
                       .interrupts = false};
    return {controller, expander};
}

std::vector<Gpio_chip> raspberry_pi_5_chips(bool spi)
{
    Gpio_chip rp1{.label = "pinctrl-rp1",
                  .line_names = header_names(),
                  .number = 0,
                  .device = "/devices/platform/axi/1000120000.pcie/1f000d0000.gpio",
                  .pulls = header_pulls()};
    append(rp1.line_names, {"PCIE_RP1_WAKE",
                            "FAN_TACH",
                            "HOST_SDA",
                            "HOST_SCL",
                            "ETH_RST_N",
                            "-",
                            "CD0_IO0_MICCLK",
                            "CD0_IO0_MICDAT0",
                            "RP1_PCIE_CLKREQ_N",
                            "-",
                            "CD0_SDA",
                            "CD0_SCL",
                            "CD1_SDA",
                            "CD1_SCL",
                            "USB_VBUS_EN",
                            "USB_OC_N",
                            "RP1_STAT_LED",
                            "FAN_PWM",
                            "CD1_IO0_MICCLK",
                            "2712_WAKE",
                            "CD1_IO1_MICDAT1",
                            "EN_MAX_USB_CUR",
                            "-",
                            "-",
                            "-",
                            "-"});
    // The Ethernet PHY's reset (macb's "phy-reset", requested low: out of reset), the
    // cameras' regulators (regulator-fixed, named after their nodes, off) and the power LED
    // (gpio-leds, named after its label, default-state off).
    rp1.kernel_lines = {held_output(32, "phy-reset", 0, true), held_output(34, "cam0_reg", 0),
                        held_output(44, "PWR", 0, true), held_output(46, "cam1_reg", 0)};
    if (spi) {
        hold_chip_selects(rp1);
        // SPI0's pins as rp1.dtsi sets them: its chip selects pulled up (rp1_spi0_cs_gpio7),
        // its clock and data lines without a pull (rp1_spi0_gpio9).
        std::fill(rp1.pulls.begin() + 9, rp1.pulls.begin() + 12, Gpio_pull::none);
    }
    const std::string soc = "/devices/platform/soc@107c000000/";
    Gpio_chip gio{.label = "gpio-brcmstb@107d508500",
                  .line_names = {"-",
                                 "2712_BOOT_CS_N",
                                 "2712_BOOT_MISO",
                                 "2712_BOOT_MOSI",
                                 "2712_BOOT_SCLK",
                                 "-",
                                 "-",
                                 "-",
                                 "-",
                                 "-",
                                 "-",
                                 "-",
                                 "-",
                                 "-",
                                 "PCIE_SDA",
                                 "PCIE_SCL",
                                 "-",
                                 "-",
                                 "-",
                                 "-",
                                 "PWR_GPIO",
                                 "2712_G21_FS",
                                 "-",
                                 "-",
                                 "BT_RTS",
                                 "BT_CTS",
                                 "BT_TXD",
                                 "BT_RXD",
                                 "WL_ON",
                                 "BT_ON",
                                 "WIFI_SDIO_CLK",
                                 "WIFI_SDIO_CMD"},
                  .number = 10,
                  .device = soc + "107d508500.gpio",
                  // The boot EEPROM's SPI chip select (spi10's cs-gpios), the power button
                  // (gpio-keys, its label), the Wi-Fi's regulator (regulator-fixed, off until
                  // its host enables it) and the Bluetooth module's shutdown line (hci_bcm's
                  // "shutdown", requested low).
                  .kernel_lines = {held_output(1, "spi10 CS0", 0, true),
                                   held_input(20, "pwr_button"), held_output(28, "wl-on-reg", 0),
                                   held_output(29, "shutdown", 0)}};
    Gpio_chip gio_high{
        .label = "gpio-brcmstb@107d508520",
        .line_names = {"WIFI_SDIO_D0", "WIFI_SDIO_D1", "WIFI_SDIO_D2", "WIFI_SDIO_D3"},
        .number = 11,
        .device = gio.device};
    // The always-on banks: their interrupt controller deleted in bcm2712-rpi-5-b.dts, so
    // gpio-brcmstb gives their lines no interrupt. RP1's run line held high by its hog; the
    // SD card's I/O voltage (gpio-regulator, named after its regulator, at 3.3 V: that level
    // is not from the sources), its power (regulator-fixed, regulator-boot-on: on), its card
    // detect (the SD host's "cd") and the activity LED (gpio-leds, off).
    Gpio_chip aon{.label = "gpio-brcmstb@107d517c00",
                  .line_names = {"RP1_SDA", "RP1_SCL", "RP1_RUN", "SD_IOVDD_SEL", "SD_PWR_ON",
                                 "SD_CDET_N", "SD_FLG_N", "-", "2712_WAKE", "2712_STAT_LED", "-",
                                 "-", "PMIC_INT", "UART_TX_FS", "UART_RX_FS", "-", "-"},
                  .number = 12,
                  .device = soc + "107d517c00.gpio",
                  .interrupts = false,
                  .kernel_lines = {held_output(2, "RP1 RUN pin", 1), held_output(3, "vdd-sd-io", 0),
                                   held_output(4, "sd-vcc-reg", 1), held_input(5, "cd"),
                                   held_output(9, "ACT", 0, true)}};
    Gpio_chip aon_high{
        .label = "gpio-brcmstb@107d517c20",
        .line_names = {"HDMI0_SCL", "HDMI0_SDA", "HDMI1_SCL", "HDMI1_SDA", "PMIC_SCL", "PMIC_SDA"},
        .number = 13,
        .device = aon.device,
        .interrupts = false};
    return {rp1, gio, gio_high, aon, aon_high};
}

} // namespace sim_board
