# shellcheck shell=dash
# The machines' runner of scenarios, one for all: sourced by the emulated machines' guest
# side (machines/guest.sh, under busybox sh) and by the arm64 userland's script
# (machines/arm64_userland/arm64_userland, under bash with set -eu), never run. It runs
# the programs, the actions beside them and the scenarios that every machine runs alike,
# and writes each run's results in the machines' layout:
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
#                       loaded host lets the runner act
#   SCENARIO/error      "unknown scenario", for a scenario that the machine lacks
#
# Anything else in a scenario's folder is the machine's own (its init or script says
# what); tests/support/Machine_run.h reads the layout.
#
# What the sourcer sets, before it runs a scenario (defaults in brackets):
#   results       the folder of the scenarios' results [/results]
#   runs          a folder of the runner's own, for each run's pid and start [/tmp/runs]
#   guard         the seconds a program may run in all [15]
#   program_dir   where the programs are, with a trailing slash [/workbench/]; empty for
#                 programs found on the launcher's PATH
#   launcher      words run before the program, each without blanks (such as a chroot
#                 into a userland) [none]
# Each scenario is a function scenario_NAME; run_scenario NAME runs it. Scenarios may run
# side by side, each in a job of its own: every run has its own pid file.

results=${results:-/results}
runs=${runs:-/tmp/runs}
guard=${guard:-15}
program_dir=${program_dir-/workbench/}
launcher=${launcher:-}

uptime() { read -r up _ </proc/uptime && echo "$up"; }

# run [-u USER] PROGRAM [ACTION [ARG...]]: runs PROGRAM (from $program_dir, behind
# $launcher), as USER when given, its output into its results folder ($run_dir,
# $results/$scenario/PROGRAM), while ACTION, if given, runs beside it. The program runs in
# the runner's foreground, as from a terminal, with its standard input /dev/null. It gets
# $guard seconds in all; then it is killed with SIGKILL, which nothing else sends.
run() {
    user=root
    if [ "$1" = -u ]; then
        user=$2
        shift 2
    fi
    program=$1
    shift
    run_dir="$results/$scenario/$program"
    pid_file="$runs/$scenario.$program.pid"
    started_file="$runs/$scenario.$program.started"
    mkdir -p "$run_dir" "$runs"
    rm -f "$pid_file" "$started_file"
    # Another user's program writes its results, its pid and its start there too.
    if [ "$user" != root ]; then
        chmod 777 "$run_dir"
        : >"$pid_file"
        : >"$started_file"
        chmod 666 "$pid_file" "$started_file"
    fi
    action_pid=""
    if [ $# -gt 0 ]; then
        "$@" &
        action_pid=$!
    fi
    # The inner shell writes the uptime and its pid, then becomes the program; su's shell
    # does the same. Its output is redirected inside, so that what the shell says of the
    # program's end (such as "Terminated") goes to the runner's output, not into its
    # stderr; the guest's results port (descriptor 9) is not the program's.
    # shellcheck disable=SC2016 # $$ and the positional parameters are the inner shell's
    inner='read -r up _ </proc/uptime && echo "$up" >"$2" && echo $$ >"$3" &&
        out=$0 err=$1 && shift 3 && exec "$@" >"$out" 2>"$err" </dev/null 9>&-'
    code=0
    # shellcheck disable=SC2086 # the launcher's words
    if [ "$user" = root ]; then
        timeout -s KILL "$guard" sh -c "$inner" "$run_dir/stdout" "$run_dir/stderr" \
            "$started_file" "$pid_file" $launcher "$program_dir$program" || code=$?
    else
        timeout -s KILL "$guard" su -s /bin/sh "$user" -c "$inner" "$run_dir/stdout" \
            "$run_dir/stderr" "$started_file" "$pid_file" $launcher "$program_dir$program" ||
            code=$?
    fi
    [ -z "$action_pid" ] || wait "$action_pid" || true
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
    while [ ! -s "$pid_file" ] && [ "$tries" -gt 0 ]; do
        sleep 0.05
        tries=$((tries - 1))
    done
    cat "$pid_file" 2>/dev/null
}

# stop_now PID SIGNAL: sends the program SIGNAL and, when it was still there to get it,
# writes its window.
stop_now() {
    if kill -"$2" "$1" 2>/dev/null; then
        echo "$(cat "$started_file") $(uptime)" >"$run_dir/window"
    fi
}

# stop_after SECONDS SIGNAL: the program gets SIGNAL when it has run that long.
stop_after() {
    pid=$(program_pid) || return 0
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

# run_scenario NAME: the scenario's folder, then its function, or "unknown scenario" in
# its error file when the machine has none.
run_scenario() {
    scenario=$1
    mkdir -p "$results/$scenario"
    if type "scenario_$scenario" >/dev/null 2>&1; then
        "scenario_$scenario"
    else
        echo "unknown scenario" >"$results/$scenario/error"
    fi
}
