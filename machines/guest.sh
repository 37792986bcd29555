# shellcheck shell=dash
# The guest side that every emulated machine shares, sourced by its /init (busybox sh),
# which new_initramfs (machines/machine.sh) puts beside it as /guest.sh. Sourcing it
# mounts /dev, /proc and /sys, sends the shell's input and output to the console, makes
# the results folder and gives init `text NAME ARG...`, the programs' texts (/texts.sh, the
# table that the build makes of tests/support/texts.txt); the machine's init then sets up
# its own devices, defines its scenarios (scenario_NAME functions) and calls run_scenarios
# with its results port.
#
# The results of a boot, as the host unpacks them into its results folder
# (build/machine-results/MACHINE, or --out) and the machines' tests read them
# (tests/support/Machine_run.h):
#
#   SCENARIO/PROGRAM/   one program run (run, below), with
#     stdout, stderr    what the program wrote there
#     status            "exit N" or "signal N" (the shell reports a death by signal N as
#                       status 128 + N; the workbench's programs never exit with a status
#                       above 1, so there is no confusion)
#     timed_out         there when the run outlived $guard seconds and was killed
#     window            there when a signal stopped the run (stop_now): "START STOP", the
#                       uptimes in seconds just before the program started and just after
#                       the signal was sent, so that it holds the whole run however late a
#                       loaded host lets init act
#   SCENARIO/error      "unknown scenario", for a scenario that the machine's init lacks
#
# Anything else in a scenario's folder is the machine's own (its init says what), and so
# is anything the host adds beside the scenarios (machine.sh and the machine's script
# say what: console.log, the stamp of what the boot ran, ...). The scenarios that a boot
# runs are those named on the kernel command line (workbench.scenarios=a,b,...) or, when
# none are, every one that /scenarios lists (machines/NAME/scenarios), in its order.

/bin/busybox mkdir -p /proc /sys /dev /tmp /results
/bin/busybox --install -s /bin
mount -t devtmpfs devtmpfs /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
exec </dev/console >/dev/console 2>&1
dmesg -n 1
chmod 1777 /tmp

guard=15 # seconds a program may run in all

# shellcheck source=/dev/null
. /texts.sh

say() { echo "init: $*"; }

uptime() { read -r up _ </proc/uptime && echo "$up"; }

# wait_for PATH: waits up to 5 s for PATH to be there; fails when it is not.
wait_for() {
    tries=100
    while [ ! -e "$1" ] && [ "$tries" -gt 0 ]; do
        sleep 0.05
        tries=$((tries - 1))
    done
    [ -e "$1" ]
}

# run [-u USER] PROGRAM [ACTION [ARG...]]: runs /workbench/PROGRAM, as USER when given,
# its output into its results folder ($run_dir, /results/$scenario/PROGRAM), while
# ACTION, if given, runs beside it. The program runs in the foreground, as from a
# terminal: a background job of a script would start with SIGINT ignored. It gets $guard
# seconds in all; then it is killed with SIGKILL, which nothing else sends.
run() {
    user=root
    if [ "$1" = -u ]; then
        user=$2
        shift 2
    fi
    run_dir="/results/$scenario/$1"
    program=/workbench/$1
    shift
    mkdir -p "$run_dir"
    chmod 777 "$run_dir"
    rm -f /tmp/pid /tmp/started
    action_pid=""
    if [ $# -gt 0 ]; then
        "$@" &
        action_pid=$!
    fi
    # The inner shell writes the uptime and its pid, then becomes the program; su's shell
    # does the same. Its output is redirected inside, so that what the shell says of the
    # program's end (such as "Terminated") goes to the console, not into its stderr; the
    # results port (descriptor 9) is not the program's.
    # shellcheck disable=SC2016 # $$ and the positional parameters are the inner shell's
    inner='read -r up _ </proc/uptime && echo "$up" >/tmp/started && echo $$ >/tmp/pid &&
        exec "$0" >"$1" 2>"$2" </dev/null 9>&-'
    if [ "$user" = root ]; then
        timeout -s KILL "$guard" sh -c "$inner" "$program" "$run_dir/stdout" "$run_dir/stderr"
    else
        timeout -s KILL "$guard" su -s /bin/sh "$user" -c "$inner" \
            "$program" "$run_dir/stdout" "$run_dir/stderr"
    fi
    code=$?
    [ -z "$action_pid" ] || wait "$action_pid"
    if [ "$code" -gt 128 ]; then
        echo "signal $((code - 128))" >"$run_dir/status"
    else
        echo "exit $code" >"$run_dir/status"
    fi
    [ "$code" -ne 137 ] || touch "$run_dir/timed_out"
}

# Actions, beside a running program.

# The running program's pid, once it has started (5 s at most); fails when it has not.
program_pid() {
    tries=100
    while [ ! -s /tmp/pid ] && [ "$tries" -gt 0 ]; do
        sleep 0.05
        tries=$((tries - 1))
    done
    cat /tmp/pid 2>/dev/null
}

# stop_now PID SIGNAL: sends the program SIGNAL and writes its window.
stop_now() {
    kill -"$2" "$1"
    echo "$(cat /tmp/started) $(uptime)" >"$run_dir/window"
}

# stop_after SECONDS SIGNAL: the program gets SIGNAL when it has run that long.
stop_after() {
    pid=$(program_pid) || return
    sleep "$1"
    stop_now "$pid" "$2"
}

# The scenarios that every machine runs alike.

# Stopped between two ticks, so that three "Hello, World!" and six "Half Sec" are due.
scenario_thread_ticker() {
    run thread_ticker stop_after 3.25 TERM
}

scenario_poll_ticker() {
    run poll_ticker stop_after 3.25 TERM
}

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
        mkdir -p "/results/$scenario"
        if type "scenario_$scenario" >/dev/null 2>&1; then
            "scenario_$scenario"
        else
            echo "unknown scenario" >"/results/$scenario/error"
        fi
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
