#!/usr/bin/env bash
# tools/debootstrap-root with a stand-in for debootstrap: the tarball is made once, and
# however a run ends (made, failed, stopped, or killed earlier) no work folder or
# half-written tarball stays behind; nor does a root that nothing was mounted in yet.
#
#   debootstrap_root_test.sh SCRIPT
# shellcheck source=tests/scripts/script_test.sh
source "$(dirname "$0")/script_test.sh"
script=$1

# The stand-in: called as debootstrap ARGUMENT... TARGET. FAKE says what it does: "make"
# writes a root, "fail" writes part of one and fails, "hang" writes part of one and waits
# on a process of its own (whose id it writes to $tmp/started); "refuse" fails at once.
cat >"$tmp/debootstrap" <<'EOF'
#!/usr/bin/env bash
target=${!#}
case "$FAKE" in
make) mkdir -p "$target/etc" && echo "$*" >"$target/etc/made-with" ;;
fail) mkdir -p "$target/usr" && echo half >"$target/usr/file" && echo "E: no mirror" && exit 1 ;;
hang) mkdir -p "$target/usr"; sleep 600 &
    echo $! >"$FAKE_STARTED"
    wait ;;
refuse) echo "debootstrap must not run: the tarball is there" && exit 1 ;;
esac
EOF
chmod +x "$tmp/debootstrap"
export WORKBENCH_DEBOOTSTRAP=$tmp/debootstrap FAKE_STARTED=$tmp/started

# What is left beside TARBALL once a run is over, but the lock and the log.
leftovers() {
    local tarball=$1
    compgen -G "$tarball.work" || true
    compgen -G "$tarball.part" || true
}

# Made: the tarball holds the root that debootstrap made, with the arguments it was given.
tarball=$tmp/made/root.tar
if ! FAKE="make" "$script" "$tarball" --variant=minbase bookworm; then
    fail "made: the script failed"
elif [ "$(tar -xOf "$tarball" ./etc/made-with)" != "--variant=minbase bookworm $tarball.work/root" ]; then
    fail "made: the tarball does not hold the root debootstrap made"
fi
[ -z "$(leftovers "$tarball")" ] || fail "made: left $(leftovers "$tarball")"

# Already made: debootstrap is not run again, the tarball stays as it is.
before=$(md5sum <"$tarball")
FAKE=refuse "$script" "$tarball" bookworm || fail "already made: the script ran debootstrap again and failed"
[ "$(md5sum <"$tarball")" = "$before" ] || fail "already made: the tarball changed"

# Failed: the script fails with debootstrap's last lines, and leaves no tarball.
tarball=$tmp/failed/root.tar
status=0
FAKE=fail "$script" "$tarball" bookworm 2>"$tmp/failed.err" || status=$?
[ "$status" -ne 0 ] || fail "failed: the script succeeded"
grep -q "E: no mirror" "$tmp/failed.err" || fail "failed: debootstrap's output not shown: $(cat "$tmp/failed.err")"
[ ! -e "$tarball" ] || fail "failed: a tarball was made"
[ -z "$(leftovers "$tarball")" ] || fail "failed: left $(leftovers "$tarball")"

# Stopped: each stop signal ends the script and debootstrap promptly, and cleans up.
for signal in INT TERM HUP; do
    tarball=$tmp/stopped-$signal/root.tar
    rm -f "$tmp/started"
    # A background job of a script starts with INT ignored: the stop signals as a
    # terminal or a caller sends them, by default.
    FAKE=hang env --default-signal "$script" "$tarball" bookworm 2>"$tmp/stopped.err" &
    pid=$!
    if ! await "$tmp/started"; then
        fail "stopped by $signal: debootstrap never started"
        kill -KILL "$pid"
        continue
    fi
    kill "-$signal" "$pid"
    status=0
    # Generous: the stop is meant to take well under a second.
    timeout 30 tail --pid="$pid" -f /dev/null || fail "stopped by $signal: still running after 30 s"
    wait "$pid" || status=$?
    [ "$status" -ne 0 ] || fail "stopped by $signal: the script ended with status 0"
    gone "$(cat "$tmp/started")" || { fail "stopped by $signal: what debootstrap started still runs"; cat "$tmp/stopped.err"; }
    [ ! -e "$tarball" ] || fail "stopped by $signal: a tarball was made"
    [ -z "$(leftovers "$tarball")" ] || fail "stopped by $signal: left $(leftovers "$tarball")"
done

# Killed earlier: what a killed run left is removed, and the next run makes the tarball.
tarball=$tmp/killed/root.tar
mkdir -p "$tarball.work/root/usr"
echo old >"$tarball.work/root/usr/stale"
echo old >"$tarball.part"
if ! FAKE="make" "$script" "$tarball" bookworm; then
    fail "killed earlier: the next run failed"
elif grep -q stale <<<"$(tar -tf "$tarball")"; then
    fail "killed earlier: the killed run's files went into the tarball"
fi
[ -z "$(leftovers "$tarball")" ] || fail "killed earlier: left $(leftovers "$tarball")"

# remove_root (tools/common.sh) as the scripts' EXIT traps call it, under errexit and
# pipefail: a root that a run left before it mounted anything there goes as well.
mkdir -p "$tmp/unmounted/root/etc"
# shellcheck disable=SC2016 # $1 and $2 are the inner shell's
bash -c 'set -euo pipefail; source "$1"; remove_root "$2"' bash \
    "$(dirname "$script")/common.sh" "$tmp/unmounted" 2>"$tmp/unmounted.err" ||
    fail "nothing mounted: remove_root failed: $(cat "$tmp/unmounted.err")"
[ ! -e "$tmp/unmounted" ] || fail "nothing mounted: remove_root left the root in place"

finish "debootstrap-root: made once, and nothing left behind however a run ends"
