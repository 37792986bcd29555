# shellcheck shell=bash
# The emulated Raspberry Pi, in two models, each a machine of its own: raspi3 (QEMU's
# raspi3b, the BCM2837) and raspi4 (raspi4b, the BCM2711). Each runs Debian's arm64 kernel
# with the device tree that the same kernel package ships for the board: the SoC's own
# GPIO controller model under the kernel's own pinctrl driver (pinctrl-bcm2835 on the
# Pi 3, pinctrl-bcm2711 on the Pi 4). The workbench's arm64 programs run there in the same
# scenarios (machines/raspi/scenarios); led_blink drives GPIO 2 through the GPIO backend,
# and the host reads the emulated controller's registers through QEMU's monitor while it
# runs (machines/raspi/monitor.sh). Sourced by the models' scripts (machines/raspi/raspi3,
# machines/raspi/raspi4), which set model first:
#
#   raspiN prepare              fetch everything the boot needs (cached)
#   raspiN run [SCENARIO...]    prepare, boot once, run the scenarios (all by default)
#   raspiN bench                one boot of toggle_rate: led_blink's pin writes a second
#                               beside a bare loop of the same ioctl, and their ratio
#   raspiN list                 the scenarios
#
# Options (before the command):
#   --out DIR       where the results go (build/machine-results/raspiN), one folder per
#                   program run, monitor/ for the host's register readings and bus.log for
#                   what the bus carried; a new or empty folder, or one that a run made
#                   before
#   --bin DIR       arm64 programs to use instead of building them (build/arm64/bin); the
#                   GPIO backend and the benchmark's programs are taken from beside it
#   --timeout SEC   the whole boot is stopped after this long and reported as timed out (300)
#
# Downloads are cached in $WORKBENCH_KERNEL_CACHE (build/kernel-cache), shared with the
# other machines, and checked before each use (machines/machine.sh).
#
# What the models cannot show: SPI timing (QEMU's SPI model ignores the clock and the
# mode: the bytes, the frames' boundaries and the registers are judged, not the wire); the
# device (an M25P80 flash on chip select 0, not an MCP3564); the Pi 4's SPI interrupt as
# the SoC wires it (the monitor wires it, below); the Pi 5's pinctrl-rp1 (QEMU has no
# Pi 5); the board's speed (rates under TCG say nothing of it: only ratios within one boot
# mean something); electrical levels (the level register is what the driver wrote);
# Raspberry Pi OS (busybox: no gpio group, no udev rules).

: "${model:?}"
machine=raspi$model
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=machines/machine.sh
source "$here/../machine.sh"
# shellcheck source=machines/raspi/monitor.sh
source "$here/monitor.sh"
boot_timeout=300

# What tells the models apart. The SoC's peripherals start at peripheral_base; the GPIO
# controller's GPFSEL0 (bits 8:6, GPIO 2's function; 001 is output) is 0x200000 above it
# and GPLEV0 (bit 2, GPIO 2's level) 0x200034; the SPI0 controller's CS register (bits 3:2,
# the clock's polarity and phase) 0x204000 and its CLK register (the clock divider)
# 0x204008. controller is the label the kernel's driver gives the GPIO controller, and the
# one the GPIO backend looks for. monitor_setup is what the monitor does to the stopped
# machine before it starts: "PROPERTY-PATH PROPERTY LINK" lines, each a link that QEMU's
# model leaves unset, set with qom-set. On both, GPIO 8 (spi0's chip select 0) goes to the
# flash's chip-select input; on the Pi 4, QEMU's raspi4b does not connect the SPI
# controller's interrupt, which goes to the GIC's input of the tree's interrupt (SPI 118).
flash_chip_select="/machine/soc/peripherals/gpio unnamed-gpio-out[8] /machine/peripheral/flash0/ssi-gpio-cs[0]"
case "$model" in
3)
    model_name="Raspberry Pi 3"
    qemu_board=raspi3b
    board_dtb=bcm2837-rpi-3-b.dtb
    peripheral_base=0x3f000000
    controller=pinctrl-bcm2835
    monitor_setup=("$flash_chip_select")
    ;;
4)
    model_name="Raspberry Pi 4"
    qemu_board=raspi4b
    board_dtb=bcm2711-rpi-4-b.dtb
    peripheral_base=0xfe000000
    controller=pinctrl-bcm2711
    monitor_setup=("$flash_chip_select"
        "/machine/soc/peripherals/bcm2835-spi0 sysbus-irq[0] /machine/soc/gic/unnamed-gpio-in[118]")
    ;;
*)
    echo "raspi: no model $model (3 or 4)" >&2
    exit 2
    ;;
esac
gpfsel0="$(printf '0x%08x' $((peripheral_base + 0x200000)))"
gplev0="$(printf '0x%08x' $((peripheral_base + 0x200034)))"
spi_cs="$(printf '0x%08x' $((peripheral_base + 0x204000)))"
spi_clk="$(printf '0x%08x' $((peripheral_base + 0x204008)))"
# The device tree's tools, to change the board's tree in a copy.
machine_host_packages+=(device-tree-compiler)

# The nodes of the Pi 4's device tree whose drivers fault at boot on what QEMU does not
# model, matched by their compatible: the brcmstb L2 interrupt controller, the HDMI ports'
# I2C controllers and the DVP clock (which clk_disable_unused would turn off). The copy of
# the tree that the Pi 4 boots has them disabled; their consumers (HDMI, the display
# pipeline) then wait for them and stay unbound. QEMU itself disables the PCIe, GENET,
# RNG and thermal nodes that it does not model.
unmodelled='brcm,bcm2711-l2-intc|brcm,bcm2711-hdmi-i2c|brcm,brcm2711-dvp'

# disable_unmodelled DTB COPY: COPY is DTB with the unmodelled nodes' status "disabled".
disable_unmodelled() {
    local dtb="$1" copy="$2" node nodes
    nodes="$(dtc -q -I dtb -O dts "$dtb" | awk -v re="$unmodelled" '
        # Each node opens on a line of its own ("name {") and closes with "};".
        /^[ \t]*\/ \{/ { depth = 0; path[0] = ""; next }
        /\{[ \t]*$/ { depth++; path[depth] = path[depth - 1] "/" $1; next }
        /^[ \t]*\};/ { depth--; next }
        /^[ \t]*compatible = / && $0 ~ re { print path[depth] }')"
    [ "$(echo "$nodes" | grep -c .)" -eq 4 ] ||
        die "$dtb: not the 4 unmodelled nodes that were expected, but: $nodes"
    cp "$dtb" "$copy.part"
    for node in $nodes; do
        fdtput -t s "$copy.part" "$node" status disabled
    done
    mv "$copy.part" "$copy"
}

# SPI0 on, as a board owner turns it on (dtparam=spi=on in config.txt, which applies the
# firmware's overlay): the controller's node enabled, GPIO 9 to 11 (MISO, MOSI, SCLK) in
# their ALT0 function, GPIO 8 and 7 outputs driven by the kernel as chip selects 0 and 1
# (active low), and a spidev child on each, whose compatible is one that the kernel's
# spidev driver binds (/dev/spidev0.0 and /dev/spidev0.1). On the Pi 3 the node's DMA
# channels go: the driver moves transfers of 96 bytes or more by DMA, which QEMU's SPI
# model does not implement (it keeps one byte of every 32-bit word). Path references
# (&{/...}) reach the nodes of the packaged tree, which has no labels.
spi0_fragment() {
    local dma=""
    [ "$model" != 3 ] || dma="/delete-property/ dmas; /delete-property/ dma-names;"
    cat <<EOF
&{/soc/gpio@7e200000} {
	workbench_spi0_pins: spi0_pins { brcm,pins = <9 10 11>; brcm,function = <4>; };
	workbench_spi0_cs_pins: spi0_cs_pins { brcm,pins = <8 7>; brcm,function = <1>; };
};
&{/soc/spi@7e204000} {
	pinctrl-names = "default";
	pinctrl-0 = <&workbench_spi0_pins &workbench_spi0_cs_pins>;
	cs-gpios = <&{/soc/gpio@7e200000} 8 1>, <&{/soc/gpio@7e200000} 7 1>;
	status = "okay";
	$dma
	spidev@0 { compatible = "rohm,dh2228fv"; reg = <0>; spi-max-frequency = <125000000>; };
	spidev@1 { compatible = "rohm,dh2228fv"; reg = <1>; spi-max-frequency = <125000000>; };
};
EOF
}

# with_spi0 DTB COPY: COPY is DTB with spi0_fragment applied.
with_spi0() {
    { dtc -q -I dtb -O dts "$1" && spi0_fragment; } | dtc -q -I dts -O dtb -o "$2.part" - ||
        die "$1: spi0 could not be turned on"
    [ "$(fdtget "$2.part" /soc/spi@7e204000 status)" = okay ] || die "$2: spi0 is not on"
    mv "$2.part" "$2"
}

# The board's device tree (a copy, as it boots there: spi0 on, and for the Pi 4 the
# unmodelled nodes off), the SPI controller's driver and libgpiod's tools, from Debian's
# arm64 packages, unpacked, never installed, beside the kernel and busybox that every
# machine boots. Once they are staged, a check of their sums is all a later run does;
# spi0.dts, the fragment the tree was made with, makes it again when the fragment changes.
staged=(boot.dtb spi0.dts spi-bcm2835.ko gpiodetect gpioinfo gpioset libgpiod.so.2)
prepare() {
    prepare_kernel
    prepare_qemu
    local dir="$stage/$machine" tool
    built_ok "${staged[@]}" && cmp -s "$dir/spi0.dts" <(spi0_fragment) && return 0
    local tmp="$dir/tmp-gpiod"
    rm -rf "$tmp"
    fetch gpiod:arm64 "$tmp"
    fetch libgpiod2:arm64 "$tmp"
    for tool in gpiodetect gpioinfo gpioset; do
        cp "$tmp/usr/bin/$tool" "$dir/"
    done
    cp -L "$tmp/usr/lib/aarch64-linux-gnu/libgpiod.so.2" "$dir/"
    rm -rf "$tmp"
    local image="linux-image-$kernel_abi-arm64:arm64=$kernel_version"
    stage_from_deb "$image" "usr/lib/linux-image-$kernel_abi-arm64/broadcom/$board_dtb" \
        "$machine/$board_dtb"
    stage_from_deb "$image" "lib/modules/$kernel_abi-arm64/kernel/drivers/spi/spi-bcm2835.ko" \
        "$machine/spi-bcm2835.ko"
    if [ "$model" = 4 ]; then
        disable_unmodelled "$dir/$board_dtb" "$dir/unmodelled-off.dtb"
        with_spi0 "$dir/unmodelled-off.dtb" "$dir/boot.dtb"
        rm -f "$dir/unmodelled-off.dtb"
    else
        with_spi0 "$dir/$board_dtb" "$dir/boot.dtb"
    fi
    spi0_fragment >"$dir/spi0.dts"
    built_record "${staged[@]}"
}

# Both models need QEMU 10: the Pi 4 for raspi4b, both for the SPI controller's model
# (Debian 12's 7.2 has none: its bcm2835-spi0 is an unimplemented device). It is the
# system's qemu-system-aarch64 where that is 10 or later (Debian 13's own), otherwise
# bookworm-backports' (below).
prepare_qemu() {
    local major
    major="$(qemu-system-aarch64 --version 2>/dev/null |
        sed -n '1s/^QEMU emulator version \([0-9]*\)\..*/\1/p')"
    if [ "${major:-0}" -ge 10 ]; then
        machine_qemu=(qemu-system-aarch64)
    else
        prepare_backports_qemu
    fi
}

# QEMU 10 where the system's is older: Debian 12 has it in its backports, while the other
# machines run the system's QEMU 7.2. Its packages come through a view of apt of the
# machine's own onto the host's backports (apt_view, in $cache/backports), are checked like
# every other package, and are unpacked into the cache, never installed. The libraries it
# links come from the system's apt.
backports_packages=(qemu-system-arm qemu-system-common qemu-system-data)
prepare_backports_qemu() {
    local suite package record version depends root deb machine_apt=("${apt_config[@]}")
    suite="$(host_suite)-backports"
    apt_view "$cache/backports" "$(dpkg --print-architecture)" "http://deb.debian.org/debian $suite main"
    lookup "${backports_packages[@]}"
    record="${apt_index[qemu-system-arm]:-}"
    [ -n "$record" ] || die "no qemu-system-arm in $suite's lists"
    version="${record%% *}"
    root="$cache/qemu_${version//:/%3a}"
    # Unpacked again unless every file is as its package says.
    for package in "${backports_packages[@]}"; do
        deb="$(cached_deb "$package")"
        if [ -d "$root" ] && ! (cd "$root" && dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./md5sums |
            md5sum --quiet --strict -c >/dev/null 2>&1); then
            say "$root differs from $package: unpacking it again"
            rm -rf "$root"
        fi
    done
    if [ ! -d "$root" ]; then
        rm -rf "$root.part"
        for package in "${backports_packages[@]}"; do
            fetch "$package" "$root.part"
        done
        mv "$root.part" "$root"
    fi
    # The libraries that qemu-system-arm's package depends on (the first of alternatives),
    # but QEMU's own packages.
    depends="$(echo "$record" | cut -d ' ' -f 5- | tr ',' '\n' |
        sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | grep -v '^qemu-' | grep . || true)"
    apt_config=("${machine_apt[@]}")
    # shellcheck disable=SC2086 # one package name a word
    install_packages $depends
    if ldd "$root/usr/bin/qemu-system-aarch64" | grep -q 'not found'; then
        die "QEMU $version lacks libraries: $(ldd "$root/usr/bin/qemu-system-aarch64" | grep 'not found')"
    fi
    # It must not load the system QEMU's modules ("Only modules from the same build can be
    # loaded"), and it needs none: in a mount namespace of its own, a tmpfs hides their
    # folder, the one that its own packages put modules in.
    local modules unshare=(unshare --mount)
    modules="$(cd "$root" && find usr/lib -mindepth 2 -maxdepth 2 -type d -name qemu -print -quit)"
    [ -n "$modules" ] || die "$root holds no folder of QEMU's modules"
    [ "$(id -u)" -eq 0 ] || unshare+=(--map-root-user)
    # shellcheck disable=SC2016 # the inner shell's own arguments
    machine_qemu=("${unshare[@]}" sh -c \
        '[ ! -d "$1" ] || mount -t tmpfs -o size=1m,mode=755 tmpfs "$1" || exit 1; shift; exec "$@"' \
        hide_modules "/$modules" "$root/usr/bin/qemu-system-aarch64" -L "$root/usr/share/qemu")
}

# What the guest needs beyond what every machine's initramfs holds: the GPIO backend as
# libwiringPi.so (not the simulated board's stand-in), libgpiod's tools, the SPI
# controller's driver, the spidev client (built beside the programs, as for the SPI box),
# the GPIO client and the benchmark's loop and preload.
make_initramfs() {
    new_initramfs
    local build dir="$stage/$machine" tool
    build="$(dirname "$bin")"
    [ -f "$build/lib/workbench/libwiringPi.so" ] ||
        die "no GPIO backend in $build/lib/workbench (is wiringPi itself installed for arm64?)"
    cp -L "$build/lib/workbench/libwiringPi.so" "$initramfs/lib/libwiringPi.so"
    copy_libraries "$initramfs" "$initramfs/lib/libwiringPi.so"
    cp "$dir/libgpiod.so.2" "$initramfs/lib/"
    copy_libraries "$initramfs" "$initramfs/lib/libgpiod.so.2"
    for tool in gpiodetect gpioinfo gpioset; do
        install -m 755 "$dir/$tool" "$initramfs/bin/"
        copy_libraries "$initramfs" "$initramfs/bin/$tool"
    done
    cp "$dir/spi-bcm2835.ko" "$initramfs/lib/"
    [ -x "$build/spi_box/spidev_questions" ] || die "no $build/spi_box/spidev_questions"
    cp "$build/spi_box/spidev_questions" "$initramfs/workbench/"
    copy_libraries "$initramfs" "$initramfs/workbench/spidev_questions"
    local program
    for program in gpio_toggle_loop gpio_questions; do
        [ -x "$build/raspi/$program" ] || die "no $build/raspi/$program"
        cp "$build/raspi/$program" "$initramfs/workbench/"
        copy_libraries "$initramfs" "$initramfs/workbench/$program"
    done
    cp "$build/raspi/libwrite_meter.so" "$initramfs/lib/"
    copy_libraries "$initramfs" "$initramfs/lib/libwrite_meter.so"
    pack_initramfs
}

# run_machine [SCENARIO...]: one boot of the scenarios (all when none are named), with the
# sampler beside it. The machine starts stopped (-S), for the monitor's set-up. An SPI
# flash model (M25P80, 1 MB, which answers no command the programs send) sits on the SPI
# bus, its chip select on GPIO 8; its trace events, each chip select and each byte it
# receives with the host's time (-msg timestamp=on), go to bus.log.
run_machine() {
    check_scenarios "$@"
    prepare
    build_programs
    clear_out
    make_initramfs
    rm -f "$out/monitor.in" "$out/monitor.out"
    mkfifo "$out/monitor.in" "$out/monitor.out"
    : >"$out/bus.log"
    sampler &
    local sampler_pid=$! scenarios="$*" code=0
    local append="console=ttyAMA0 rdinit=/init quiet workbench.controller=$controller"
    [ -z "$scenarios" ] || append="$append workbench.scenarios=${scenarios// /,}"
    # One host thread runs the board's four emulated cores: with a thread for each (QEMU's
    # default) a host of few cores spends them on emulated cores that only wait, and the
    # Pi 4's boot of an initramfs that only powers off took 12 s on two host cores, not 3.5.
    boot "$boot_timeout" "$scenarios" -M "$qemu_board" -accel tcg,thread=single -S \
        -monitor "pipe:$out/monitor" -device m25p80,bus=spi,id=flash0 \
        -trace m25p80_select -trace m25p80_transfer -msg timestamp=on -D "$out/bus.log" \
        -kernel "$stage/Image" -dtb "$stage/$machine/boot.dtb" -append "$append" || code=$?
    kill "$sampler_pid" 2>/dev/null || true
    wait "$sampler_pid" 2>/dev/null || true
    rm -f "$out/monitor.in" "$out/monitor.out"
    return "$code"
}

# The toggle_rate scenario's rounds ("WRITES SECONDS" a line for each program) as rates,
# with each round's ratio; the medians last.
bench_report() {
    local blink="$out/toggle_rate/led_blink" loop="$out/toggle_rate/gpio_toggle_loop"
    [ -s "$blink/rates" ] || die "led_blink left no counts; its stderr: $(cat "$blink/stderr")"
    [ "$(cat "$loop/status")" = "exit 0" ] || die "the bare loop failed: $(cat "$loop/stderr")"
    paste -d ' ' "$blink/rates" "$loop/rates" | awk -v board="$model_name" -v qemu="$qemu_board" '
        function median(v, n,   i, j, t) {
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        { n++; b[n] = $1 / $2; l[n] = $3 / $4; r[n] = b[n] / l[n]
          printf "  round %d: led_blink %8.0f writes/s, bare loop %8.0f writes/s, ratio %.2f\n",
              n, b[n], l[n], r[n] }
        END {
            printf "emulated %s (qemu-system-aarch64 -M %s), GPIO 2, medians of %d rounds:\n", board, qemu, n
            printf "  led_blink on the GPIO backend        %8.0f writes/s\n", median(b, n)
            printf "  bare GPIO_V2_LINE_SET_VALUES_IOCTL   %8.0f writes/s\n", median(l, n)
            printf "  ratio led_blink / bare loop          %8.2f\n", median(r, n)
        }'
}

while [ $# -gt 0 ]; do
    case "$1" in
    --out) set_out "$2"; shift 2 ;;
    --bin) bin="$(realpath "$2")"; shift 2 ;;
    --timeout) boot_timeout="$2"; shift 2 ;;
    *) break ;;
    esac
done

case "${1:-}" in
prepare)
    prepare
    say "ready in $stage"
    ;;
run)
    shift
    run_machine "$@"
    ;;
bench)
    run_machine toggle_rate
    bench_report
    ;;
list)
    list_scenarios
    ;;
*)
    echo "usage: $0 [--out DIR] [--bin DIR] [--timeout SEC] prepare | run [SCENARIO...] | bench | list" >&2
    exit 2
    ;;
esac
