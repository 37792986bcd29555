# shellcheck shell=dash
# The init's side that every emulated machine shares, sourced by its /init (busybox sh),
# which new_initramfs (machines/machine.sh) puts beside it as /guest.sh. Sourcing it
# mounts /dev, /proc and /sys, sends the shell's input and output to the console, makes
# the results folder and gives init `text NAME ARG...`, the programs' texts (/texts.sh, the
# table that the build makes of tests/support/texts.txt) and the machines' runner (run,
# the actions beside a run, the tickers' scenarios: /runner.sh); the machine's init then
# sets up its own devices, defines its scenarios (scenario_NAME functions) and calls
# run_scenarios with its results port.
#
# The scenarios' runner is the machines' one (machines/runner.sh, which new_initramfs puts
# beside this file as /runner.sh; its header states the results' layout): sourcing this
# file sources it too. The results of a boot go to /results, as the host unpacks them into
# its results folder (build/machine-results/MACHINE, or --out) and the machines' tests
# read them (tests/support/Machine_run.h). Anything the host adds beside the scenarios is
# the host's (machine.sh and the machine's script say what: console.log, the stamp of what
# the boot ran, ...). The scenarios that a boot runs are those named on the kernel command
# line (workbench.scenarios=a,b,...) or, when none are, every one that /scenarios lists
# (machines/NAME/scenarios), in its order.

/bin/busybox mkdir -p /proc /sys /dev /tmp /results
/bin/busybox --install -s /bin
mount -t devtmpfs devtmpfs /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
exec </dev/console >/dev/console 2>&1
dmesg -n 1
chmod 1777 /tmp

# shellcheck source=/dev/null
. /texts.sh

say() { echo "init: $*"; }

# wait_for PATH: waits up to 5 s for PATH to be there; fails when it is not.
wait_for() {
    tries=100
    while [ ! -e "$1" ] && [ "$tries" -gt 0 ]; do
        sleep 0.05
        tries=$((tries - 1))
    done
    [ -e "$1" ]
}

# shellcheck source=machines/runner.sh
. /runner.sh

# run_scenarios PORT: runs the scenarios, sends each one's folder to the host on PORT,
# then "=== done", and powers off. Each folder goes as a compressed archive in base64
# lines between "=== begin NAME" and "=== end NAME": the console carries kernel messages
# (and a machine's own markers), the port nothing else. The port stays open; an empty
# first line keeps a stray byte that a UART sends when its driver sets it up off the
# markers.
run_scenarios() {
    exec 9>"$1"
    echo >&9
    scenarios="$(sed -n 's/.*workbench\.scenarios=\([^ ]*\).*/\1/p' /proc/cmdline | tr , ' ')"
    [ -n "$scenarios" ] || scenarios="$(awk '!/^[[:space:]]*#/ && NF { print $1 }' /scenarios)"
    for scenario in $scenarios; do
        say "scenario $scenario"
        run_scenario "$scenario"
        {
            echo "=== begin $scenario"
            tar -czf - -C /results "$scenario" | base64
            echo "=== end $scenario"
        } >&9
    done
    echo "=== done" >&9
    sync
    poweroff -f
}
