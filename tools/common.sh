# shellcheck shell=bash
# Shell helpers shared by the workbench's scripts; sourced, never run.
#
#   as_root CMD...            runs CMD as root: directly when root, through sudo otherwise;
#                             without sudo it says so and fails (status 1)
#   install_packages PKG...   installs the Debian packages of the list that are missing;
#                             without root or sudo it names them and fails (status 1);
#                             while another apt holds apt's locks it says so and waits
#   locked [--log FILE] TREE CMD...
#                             runs CMD holding the lock of the build tree TREE (build/NAME,
#                             made when missing): a second script of this clone that builds
#                             TREE meanwhile waits, and says so, until CMD has ended; with
#                             --log, CMD's standard output and error go to FILE (the note
#                             does not); CMD has WORKBENCH_HELD_TREE, TREE's absolute
#                             path, in its environment
#   quiet_workflow PRESET TREE LOG
#                             runs the workflow preset PRESET, which builds the tree TREE,
#                             holding TREE's lock (locked), with its output in LOG alone
#                             and its progress on standard error (its step, the build's
#                             percentage); when it fails, shows on standard error the test
#                             step's report, or the whole log when configuring or building
#                             failed, and fails with the workflow's status
#   remove_root DIR           unmounts what is mounted under DIR (a root of a test), deepest
#                             first, then removes DIR; never while something stays mounted
#   tree_package TREE         prints the path of the Debian package of the built tree TREE,
#                             the one its package test made (TREE/package), packed again
#                             with cpack only where it is missing or older than a file it packs
#
# Sourcing it also sets script_name, the name these helpers' messages start with (the
# script's own, also when it was started through a symlink), and CMAKE_BUILD_PARALLEL_LEVEL
# and CTEST_PARALLEL_LEVEL (each when unset) from the processors here (below): the presets
# cannot compute them.

script_name=$(basename "$(readlink -f "$0")")

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "${script_name}: $* needs root or sudo" >&2
        return 1
    fi
}

install_packages() {
    local package missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
        echo "${script_name}: installing packages needs root or sudo: ${missing[*]}" >&2
        return 1
    fi
    echo "${script_name}: installing ${missing[*]}" >&2
    apt_get_waiting update -q
    apt_get_waiting install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
}

# apt-get ARGUMENT... as root, its output on standard error. Another apt run (apt-daily
# soon after boot, unattended upgrades, a second script) may hold apt's locks for minutes:
# DPkg::Lock::Timeout waits for dpkg's, but apt-get update fails at once, status 100, on the
# package lists' lock (Debian 12's apt), and so does a download on the archives' lock. So
# while apt-get fails on a lock another process holds (an error line that ends a sentence
# with the lock file's path, which apt does not translate: "Could not get lock
# /var/lib/apt/lists/lock. It is held by ..."; one that cannot open it goes on "- open
# (13: Permission denied)"; "E: " as Debian 12's apt starts it, "Error: " as later ones
# may), it says once that it waits for the other apt, and tries again every two seconds,
# for ten minutes at most; any other failure is apt's, shown as it came.
apt_get_waiting() {
    local errors status waited=0 said="" lock holder
    errors=$(mktemp)
    while :; do
        status=0
        as_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" 2>"$errors" >&2 || status=$?
        if [ "$status" -ne 100 ] || [ "$waited" -ge 300 ] ||
            ! grep -qE '^(E|Error): .*/lock(-frontend)?(\.|$)' "$errors"; then
            break
        fi
        if [ -z "$said" ]; then
            lock=$(grep -oE -m 1 '/[^ ]*/lock(-frontend)?' "$errors" | head -n 1)
            holder=$(grep -oE -m 1 'process [0-9]+ \([^)]*\)' "$errors" | head -n 1 || true)
            echo "${script_name}: waiting for another apt${holder:+ ($holder)} to free $lock;" \
                "apt-get $1 goes on once it is free" >&2
            said=1
        fi
        sleep 2
        waited=$((waited + 1))
    done
    cat "$errors" >&2
    rm -f "$errors"
    [ -z "$said" ] || [ "$status" -ne 0 ] || echo "${script_name}: the other apt is done: apt-get $1 ran" >&2
    return "$status"
}

# Two builds of one tree at once break each other (a library one of them is writing, the
# log the other is showing). The lock is a flock on the tree's folder itself, so nothing
# is written beside it (the fresh-machine gate binds the tree alone writable); flock(1)
# holds it, and what CMD starts does not inherit it (-o): a process that outlives CMD
# cannot keep it. CMD learns which tree it holds (WORKBENCH_HELD_TREE): a workbench that
# a test of that tree's suite starts finds it built, and must not wait for its lock.
locked() {
    local log="" tree status=0
    if [ "$1" = --log ]; then
        log=$2
        shift 2
    fi
    tree=$1
    shift
    mkdir -p "$tree"
    flock -n -E 75 "$tree" true || status=$?
    case "$status" in
    0) ;;
    75) echo "${script_name}: waiting for another build of $tree in this clone" >&2 ;;
    *) return "$status" ;; # flock said why
    esac
    if [ -z "$log" ]; then
        WORKBENCH_HELD_TREE=$(realpath "$tree") flock -o "$tree" "$@"
    else
        WORKBENCH_HELD_TREE=$(realpath "$tree") flock -o "$tree" "$@" >"$log" 2>&1
    fi
}

# Each run writes a log of its own (LOG.PID, a process id being one run's while it runs),
# which becomes LOG once the workflow is over: a second run that waits for the lock meanwhile
# writes into none but its own, so the log shown is always this run's. The subshell's trap
# removes its own log however the run ends before that, and stops its progress.
quiet_workflow() {
    local preset=$1 tree=$2 log=$3 status=0
    mkdir -p "$(dirname "$log")"
    (
        own="$log.$BASHPID"
        show_progress "$own" "$tree" "$BASHPID" &
        progress=$!
        trap 'kill "$progress" 2>/dev/null; wait "$progress"; rm -f "$own"' EXIT
        locked --log "$own" "$tree" cmake --workflow --preset "$preset" || status=$?
        mv -f "$own" "$log"
        exit "$status"
    ) || status=$?
    if [ "$status" -ne 0 ]; then
        sed -n '/^Executing workflow step [0-9]* of [0-9]*: test preset/,$p' "$log" | grep . >&2 ||
            cat "$log" >&2
    fi
    return "$status"
}

# show_progress LOG TREE PID: while the process PID runs, the progress of the workflow
# that writes LOG, on standard error, each time it changes: the step under way, and the
# build's percentage. On a terminal it is one line, rewritten in place and cleared at the
# end; elsewhere (a CI log) a line at each step and each tenth of the build. It reads what
# the build writes (its [ NN%] lines) and writes nothing else: standard output stays the
# caller's.
show_progress() {
    local log=$1 tree=$2 pid=$3 now shown="" terminal=""
    [ ! -t 2 ] || terminal=1
    trap '[ -z "$terminal" ] || [ -z "$shown" ] || printf "\r\033[K" >&2; exit 0' TERM
    while kill -0 "$pid" 2>/dev/null; do
        now=$(sed -n -e 's/^Executing workflow step [0-9]* of [0-9]*: \([a-z]*\) preset.*/\1/p' \
            -e 's/^\[ *\([0-9]*\)%\].*/\1/p' "$log" 2>/dev/null | tail -n 1)
        case "$now" in
        configure) now="configuring $tree" ;;
        build) now="building $tree: 0%" ;;
        test) now="testing $tree" ;;
        [0-9]*) [ -n "$terminal" ] || now=$((now / 10 * 10)); now="building $tree: $now%" ;;
        esac
        if [ -n "$now" ] && [ "$now" != "$shown" ]; then
            if [ -n "$terminal" ]; then
                printf '\r\033[K%s: %s' "$script_name" "$now" >&2
            else
                echo "$script_name: $now" >&2
            fi
            shown=$now
        fi
        sleep 0.5 &
        wait $!
    done
}

remove_root() {
    local dir=$1 mount_point
    # findmnt writes a blank in a path as \x20: printf %b reads it back.
    findmnt -rn -o TARGET | { grep -F "$dir/" || true; } | LC_ALL=C sort -r | while IFS= read -r mount_point; do
        mount_point=$(printf '%b' "$mount_point")
        # One that a user namespace took over locked below another (the mounts of a
        # bound /proc) goes only with that one, detached after it: the check below says
        # whether anything stayed.
        umount "$mount_point" 2>/dev/null || umount -l "$mount_point" 2>/dev/null || true
    done
    # Never remove a tree with something still mounted in it: that would reach the host's
    # /dev, or a checkout bound into it.
    if findmnt -rn -o TARGET | grep -qF "$dir/"; then
        echo "${script_name}: left $dir in place: something is still mounted there" >&2
        return 1
    fi
    rm -rf --one-file-system "$dir"
}

tree_package() {
    local tree=$1 deb
    deb=$(compgen -G "$tree/package/workbench_*.deb" | head -n 1 || true)
    if [ -z "$deb" ] || [ -n "$(find "$tree/bin" "$tree/lib" "$tree/include" "$tree/man" \
        -newer "$deb" -print -quit 2>/dev/null)" ]; then
        rm -rf "$tree/package"
        (cd "$tree" && cpack >/dev/null) || return 1
        deb=$(compgen -G "$tree/package/workbench_*.deb" | head -n 1)
    fi
    echo "$deb"
}

# Builds through CMake's presets use every processor unless told otherwise; test runs three
# times as many jobs, since most tests spend their time waiting on the clock (a program's
# periods, a stop after some seconds): on two processors the dev suite takes 42 s that way
# and 53 s with two jobs a processor, the ThreadSanitizer suite 78 s and 108 s; four jobs a
# processor gain nothing. The one test that loads every processor runs alone.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$((3 * $(nproc)))}"
