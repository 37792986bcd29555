// The GPIO chips of the boards the simulated board stands for, as the Raspberry Pi kernel's
// device trees make them (bcm2711-rpi-4-b.dts; bcm2712-rpi-5-b.dts and bcm2712-rpi.dtsi,
// whose aliases number the RP1's chip 0 and the SoC's first bank 10).
#include "Gpio_chips.h"

#include <linux/gpio.h>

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

// The header's pulls at reset, alike on the BCM2711 and the RP1: up on 0 to 8, down on 9
// to 27.
std::vector<Gpio_pull> header_pulls()
{
    std::vector<Gpio_pull> pulls(28, Gpio_pull::down);
    std::fill(pulls.begin(), pulls.begin() + 9, Gpio_pull::up);
    return pulls;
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
    constexpr std::uint64_t flags = GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_ACTIVE_LOW;
    chip.kernel_lines.push_back({.offset = 8, .consumer = "spi0 CS0", .flags = flags, .value = 0});
    chip.kernel_lines.push_back({.offset = 7, .consumer = "spi0 CS1", .flags = flags, .value = 0});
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
    if (spi) {
        hold_chip_selects(rp1);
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
                  .device = soc + "107d508500.gpio"};
    Gpio_chip gio_high{
        .label = "gpio-brcmstb@107d508520",
        .line_names = {"WIFI_SDIO_D0", "WIFI_SDIO_D1", "WIFI_SDIO_D2", "WIFI_SDIO_D3"},
        .number = 11,
        .device = gio.device};
    Gpio_chip aon{.label = "gpio-brcmstb@107d517c00",
                  .line_names = {"RP1_SDA", "RP1_SCL", "RP1_RUN", "SD_IOVDD_SEL", "SD_PWR_ON",
                                 "SD_CDET_N", "SD_FLG_N", "-", "2712_WAKE", "2712_STAT_LED", "-",
                                 "-", "PMIC_INT", "UART_TX_FS", "UART_RX_FS", "-", "-"},
                  .number = 12,
                  .device = soc + "107d517c00.gpio",
                  .interrupts = false,
                  .kernel_lines = {{.offset = 2,
                                    .consumer = "RP1 RUN pin",
                                    .flags = GPIO_V2_LINE_FLAG_OUTPUT,
                                    .value = 1}}};
    Gpio_chip aon_high{
        .label = "gpio-brcmstb@107d517c20",
        .line_names = {"HDMI0_SCL", "HDMI0_SDA", "HDMI1_SCL", "HDMI1_SDA", "PMIC_SCL", "PMIC_SDA"},
        .number = 13,
        .device = aon.device,
        .interrupts = false};
    return {rp1, gio, gio_high, aon, aon_high};
}

} // namespace sim_board
