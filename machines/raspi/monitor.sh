# shellcheck shell=bash
# The host's side of an emulated Raspberry Pi's boot, through QEMU's monitor: the links
# that QEMU's model leaves unset (monitor_setup), set before the machine starts, then the
# SoC's registers read while the guest holds still for them (sampler). Sourced by
# machines/raspi/raspi.sh, which sets monitor_setup and the registers' addresses.

# ask COMMAND TEXT: sends COMMAND to the monitor, through its FIFOs on descriptors 3
# (commands) and 4 (answers), and prints the first line of the answer that holds TEXT;
# fails on a line that says Error (printed too), or after 10 s of silence. The monitor
# echoes each command after its prompt, "(qemu) ", and ends no prompt with a line end.
ask() {
    local line
    echo "$1" >&3
    while IFS= read -r -t 10 line <&4; do
        line="${line//$'\r'/}"
        if [[ "$line" == *"$2"* ]]; then
            echo "$line"
            return 0
        fi
        if [[ "$line" == *Error* ]]; then
            echo "$line"
            return 1
        fi
    done
    return 1
}

# read_register ADDRESS: the 32-bit word there, as the monitor prints it (0x0000000c).
read_register() {
    local line
    line="$(ask "xp /1wx $1" "${1#0x}: 0x")" || return 1
    echo "${line##* }"
}

# What the monitor does to the stopped machine before it starts (monitor_setup): each
# link set, then read back (qom-set says nothing when it succeeds). Then the machine runs.
# Says what failed, if anything, and ends QEMU, so that the boot stops at once.
start_machine() {
    local link path property target answer
    for link in "${monitor_setup[@]}"; do
        read -r path property target <<<"$link"
        echo "qom-set $path $property $target" >&3
        if ! answer="$(ask "qom-get $path $property" "\"$target\"")"; then
            say "the monitor could not link $path $property to $target: ${answer:-no answer}"
            echo quit >&3
            return 1
        fi
    done
    echo cont >&3
    if ! answer="$(ask "info status" "VM status")" || [[ "$answer" != *running* ]]; then
        say "the machine did not start: ${answer:-no answer}"
        echo quit >&3
        return 1
    fi
}

# resumed NAME: whether the guest has said that it moved on from sampling NAME.
resumed() {
    grep -q "^=== raspi resume $1"$'\r'"\?$" "$out/console.log"
}

# reading KIND: one reading of the registers of a sample of KIND, on one line: "GPFSEL0
# GPLEV0" for gpio; for spi the controller's "CS CLK", then the bytes bus.log holds.
reading() {
    local first second
    case "$1" in
    gpio) first="$(read_register "$gpfsel0")" && second="$(read_register "$gplev0")" &&
        echo "$first $second" ;;
    spi) first="$(read_register "$spi_cs")" && second="$(read_register "$spi_clk")" &&
        echo "$first $second $(stat -c %s "$out/bus.log")" ;;
    *) return 1 ;;
    esac
}

# take_samples KIND NAME COUNT: up to COUNT readings of KIND, one line each, about 10 ms
# apart, into monitor/NAME, as many as the guest's window holds: a reading that ends after
# the guest has moved on is dropped and ends the sampling, since it may no longer show the
# scenario (a loaded host answers slowly). The last line says whether any reading was
# taken in time ("in time") or none ("late").
take_samples() {
    local kind="$1" name="$2" count="$3" file="$out/monitor/$2" i line taken=0
    : >"$file.part"
    for ((i = 0; i < count; i++)); do
        if ! line="$(reading "$kind")"; then
            echo "no answer from the monitor" >>"$file.part"
            break
        fi
        ! resumed "$name" || break
        echo "$line" >>"$file.part"
        taken=$((taken + 1))
        [ "$i" -eq $((count - 1)) ] || sleep 0.01
    done
    if [ "$taken" -gt 0 ]; then
        echo "in time" >>"$file.part"
    else
        echo late >>"$file.part"
    fi
    mv "$file.part" "$file"
}

# Beside the boot: starts the machine, then answers each "=== raspi sample KIND NAME
# COUNT" line of the console once. Ends when the script that started it has.
sampler() {
    local taken=" " kind name count
    mkdir -p "$out/monitor"
    # Opened for reading and writing, so that neither waits for QEMU to open its end.
    exec 3<>"$out/monitor.in" 4<>"$out/monitor.out"
    start_machine || return 1
    while kill -0 "$$" 2>/dev/null; do
        # Only whole lines: a line the UART is still sending has no carriage return yet.
        while read -r kind name count; do
            [[ "$taken" != *" $name "* ]] || continue
            taken+="$name "
            take_samples "$kind" "$name" "$count"
        done < <(sed -n 's/^=== raspi sample \([a-z]*\) \([^ ]*\) \([0-9]*\)\r$/\1 \2 \3/p' \
            "$out/console.log" 2>/dev/null)
        sleep 0.05
    done
}
