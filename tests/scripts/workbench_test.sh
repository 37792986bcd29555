#!/usr/bin/env bash
# ./workbench and the scripts beside it, as users start them: two `./workbench run` at
# once in one clone (the second waits for the first's build, each shows its own build's
# log and progress, and neither program holds the other back); `run` from another folder
# (its words mean that folder's files); another apt holding apt's lists lock (it waits,
# then goes on); a user without root or sudo (the packages named, status 1); every script
# started through a symlink elsewhere finds its tree. The workbench runs in a copy of its
# scripts, in a folder whose path has a blank, with stand-ins for dpkg-query, apt-get,
# cmake and the launcher.
#
#   workbench_test.sh SOURCE_DIR
# shellcheck source=tests/scripts/script_test.sh
source "$(dirname "$0")/script_test.sh"
source_dir=$1

# The clone: the scripts ./workbench, bench/run and .ci/run, and what they take from tools/.
clone="$tmp/board work/clone"
mkdir -p "$clone/bench" "$clone/.ci"
cp -pr "$source_dir/tools" "$clone/"
for file in workbench bench/run .ci/run; do
    cp -p "$source_dir/$file" "$clone/$file"
done
mkdir -p "$tmp/stubs" "$tmp/my bin"

# dpkg-query: every package installed, but those FAKE_MISSING names ("all": every one).
cat >"$tmp/stubs/dpkg-query" <<'EOF'
#!/usr/bin/env bash
package=${!#}
[ "${FAKE_MISSING:-}" = all ] || [[ " ${FAKE_MISSING:-} " == *" $package "* ]] ||
    echo "install ok installed"
EOF
# cmake, as ./workbench run and test call it: the dev-build and dev workflows build
# build/dev, which takes a while, and breaks when another build of the tree runs
# meanwhile. It writes one line naming itself and a line of the build's progress, as make
# writes them, and its process id into $FAKE_DIR/building/pid while it builds; FAKE_HOLD:
# it waits until that file is there; FAKE_FAIL: it fails. The launcher it builds prints
# its first word, writes the folder it runs in and its words into $FAKE_DIR/launched, one
# a line, then runs until $FAKE_DIR/stop is there.
cat >"$tmp/stubs/cmake" <<'EOF'
#!/usr/bin/env bash
case "$*" in
"--workflow --preset dev-build" | "--workflow --preset dev") ;;
*) echo "cmake stand-in: not $*"; exit 1 ;;
esac
echo "build $$ of build/dev"
echo "[ 57%] Building CXX object adc_reader/CMakeFiles/adc_reader.dir/main.cpp.o"
if ! mkdir "$FAKE_DIR/building" 2>/dev/null; then
    echo "ranlib: 'libserial_port.a': No such file (another build is writing it)"
    exit 1
fi
trap 'rm -r "$FAKE_DIR/building"' EXIT
echo $$ >"$FAKE_DIR/building/pid"
if [ -n "${FAKE_HOLD:-}" ]; then
    for _ in $(seq 600); do
        [ ! -e "$FAKE_HOLD" ] || break
        sleep 0.1
    done
fi
# A build takes a while: its time is the point, the window in which another build of the
# tree would break it.
sleep 0.5
[ -z "${FAKE_FAIL:-}" ] || { echo "error: build $$ failed"; exit 1; }
mkdir -p build/dev/bin
cat >build/dev/bin/sim_board_run <<'LAUNCHER'
#!/bin/sh
echo "readings of $1"
{ pwd; printf '%s\n' "$@"; } >"$FAKE_DIR/launched"
until [ -e "$FAKE_DIR/stop" ]; do sleep 0.1; done
LAUNCHER
chmod +x build/dev/bin/sim_board_run
EOF
# apt-get: update is the real apt-get's, on lists of its own ($FAKE_DIR/apt) and no package
# source, so that it meets apt's lists lock as apt takes it (fcntl) and says what apt says;
# install writes the last package it is given into $FAKE_DIR/installed.
cat >"$tmp/stubs/apt-get" <<'EOF'
#!/usr/bin/env bash
apt=$FAKE_DIR/apt
case "$1" in
update) exec /usr/bin/apt-get -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" \
    -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/none" "$@" ;;
install) echo "${*: -1}" >>"$FAKE_DIR/installed" ;;
*) echo "apt-get stand-in: not $*" >&2; exit 1 ;;
esac
EOF
chmod +x "$tmp/stubs"/*
# The stand-ins' state, which nobody writes too (below).
export FAKE_DIR=$tmp/state
mkdir -m 777 "$FAKE_DIR"

declare -A pids
# Two runs at once after a change: the second waits for the first's build and says so,
# then builds (nothing to do, for a real build) and runs while the first's program runs.
ln -s "$clone/workbench" "$tmp/my bin/wb"
rm -f "$FAKE_DIR/stop" "$FAKE_DIR/release"
PATH="$tmp/stubs:$PATH" FAKE_HOLD=$FAKE_DIR/release "$tmp/my bin/wb" run >"$tmp/first.out" 2>"$tmp/first.err" &
pids[first]=$!
# The first's build under way, which holds the tree's lock; a first build says it may take
# a while, and shows its progress on standard error.
await "$FAKE_DIR/building/pid" || fail "two at once: the first's build never started: $(cat "$tmp/first.err")"
await "$tmp/first.err" "workbench: building build/dev for the first time, which may take a few minutes" ||
    fail "two at once: the first did not say that its first build may take a while: $(cat "$tmp/first.err")"
await "$tmp/first.err" "workbench: building build/dev: 50%" ||
    fail "two at once: the first build showed no progress: $(cat "$tmp/first.err")"
PATH="$tmp/stubs:$PATH" "$tmp/my bin/wb" run >"$tmp/second.out" 2>"$tmp/second.err" &
pids[second]=$!
await "$tmp/second.err" "workbench: waiting for another build of build/dev in this clone" ||
    fail "two at once: the second did not wait for the first's build: $(cat "$tmp/second.err")"
touch "$FAKE_DIR/release"
await "$tmp/first.out" "readings of adc_reader" || fail "two at once: the first did not run"
await "$tmp/second.out" "readings of adc_reader" ||
    fail "two at once: the second did not run while the first's program ran"
touch "$FAKE_DIR/stop"
for run in first second; do
    status=0
    wait "${pids[$run]}" || status=$?
    [ "$status" -eq 0 ] || fail "two at once: the $run ended with status $status: $(cat "$tmp/$run.err")"
    [ "$(cat "$tmp/$run.out")" = "readings of adc_reader" ] ||
        fail "two at once: the $run's standard output: $(cat "$tmp/$run.out")"
done

# From another folder: the launcher runs there, and takes its words as they were given.
elsewhere="$tmp/my work"
mkdir "$elsewhere"
rm -f "$FAKE_DIR/stop" "$FAKE_DIR/launched"
(cd "$elsewhere" && PATH="$tmp/stubs:$PATH" "$clone/workbench" run --capture out.vcd spi_sender \
    >"$tmp/out" 2>"$tmp/err") &
pid=$!
await "$FAKE_DIR/launched" spi_sender || fail "from another folder: the launcher did not run: $(cat "$tmp/err")"
printf '%s\n' "$elsewhere" --capture out.vcd spi_sender >"$tmp/expected"
diff "$tmp/expected" "$FAKE_DIR/launched" >&2 ||
    fail "from another folder: the launcher's folder and words (above) are not the caller's"
touch "$FAKE_DIR/stop"
wait "$pid" || fail "from another folder: status $?: $(cat "$tmp/err")"

# Another apt holds the package lists' lock (apt-daily, soon after boot): the workbench
# says it waits for it, installs nothing meanwhile, and goes on once the lock is free. The
# lock is held as apt holds it, an fcntl lock on the lists' lock file. For a user, sudo is
# a stand-in that runs the command as that user, with the stand-ins' PATH.
apt_dir=$FAKE_DIR/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/none" "$tmp/sudo"
printf '#!/bin/sh\nexec "$@"\n' >"$tmp/sudo/sudo"
chmod +x "$tmp/sudo/sudo"
rm -f "$FAKE_DIR/stop" "$FAKE_DIR/installed"
python3 -c '
import fcntl, os, sys, time
lock = os.open(sys.argv[1] + "/lists/lock", os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(lock, fcntl.LOCK_EX)
open(sys.argv[2] + "/locked", "w").write("locked\n")
while not os.path.exists(sys.argv[2] + "/unlock"):
    time.sleep(0.1)
' "$apt_dir" "$FAKE_DIR" &
holder=$!
await "$FAKE_DIR/locked" || fail "apt's lock: the lock was not taken"
FAKE_MISSING=gpiod PATH="$tmp/stubs:$tmp/sudo:$PATH" "$clone/workbench" run >"$tmp/out" 2>"$tmp/err" &
pid=$!
await "$tmp/err" "workbench: waiting for another apt (process $holder (python3)) to free $apt_dir/lists/lock; apt-get update goes on once it is free" ||
    fail "apt's lock: the workbench did not say it waits: $(cat "$tmp/err")"
# Still waiting a while later: nothing installed, nothing run.
sleep 1
if [ -e "$FAKE_DIR/installed" ] || [ -s "$tmp/out" ] || ! kill -0 "$pid" 2>/dev/null; then
    fail "apt's lock: the workbench did not wait for the lock: $(cat "$tmp/err")"
fi
touch "$FAKE_DIR/unlock"
wait "$holder" || true
await "$tmp/out" "readings of adc_reader" || fail "apt's lock: the workbench did not go on: $(cat "$tmp/err")"
[ "$(cat "$FAKE_DIR/installed" 2>/dev/null)" = gpiod ] ||
    fail "apt's lock: installed: $(cat "$FAKE_DIR/installed" 2>/dev/null)"
grep -qx "workbench: the other apt is done: apt-get update ran" "$tmp/err" ||
    fail "apt's lock: no word that the other apt is done: $(cat "$tmp/err")"
[ "$(grep -c "waiting for another apt" "$tmp/err")" -eq 1 ] || fail "apt's lock: said more than once: $(cat "$tmp/err")"
! grep -q "Could not get lock" "$tmp/err" || fail "apt's lock: apt's own lock message shown: $(cat "$tmp/err")"
touch "$FAKE_DIR/stop"
wait "$pid" || fail "apt's lock: status $?: $(cat "$tmp/err")"
# apt's other failures are not waited for: a lock file that cannot be opened (apt without
# root's rights) gives apt's own message and status at once.
rm -f "$FAKE_DIR/installed" "$apt_dir/lists/lock"
mkdir "$apt_dir/lists/lock"
status=0
FAKE_MISSING=gpiod PATH="$tmp/stubs:$tmp/sudo:$PATH" timeout 60 "$clone/workbench" run >"$tmp/out" 2>"$tmp/err" ||
    status=$?
[ "$status" -eq 100 ] || fail "apt's other failure: status $status, not apt's 100: $(cat "$tmp/err")"
if ! grep -qE "^(E|Error): .*$apt_dir/lists/lock" "$tmp/err" || grep -q "waiting for another apt" "$tmp/err"; then
    fail "apt's other failure: not apt's message alone: $(cat "$tmp/err")"
fi
[ ! -e "$FAKE_DIR/installed" ] || fail "apt's other failure: it installed"
rmdir "$apt_dir/lists/lock"

# Two failing builds at once: each run shows its own build's log, and the log left is one
# build's whole.
rm -f "$FAKE_DIR/stop"
for run in first second; do
    PATH="$tmp/stubs:$PATH" FAKE_FAIL=1 "$tmp/my bin/wb" run >"$tmp/$run.out" 2>"$tmp/$run.err" &
    pids[$run]=$!
done
builds=()
for run in first second; do
    status=0
    wait "${pids[$run]}" || status=$?
    [ "$status" -eq 1 ] || fail "two failing at once: the $run ended with status $status"
    grep -qx "workbench: the build failed (log: build/dev-build.log)" "$tmp/$run.err" ||
        fail "two failing at once: the $run did not say the build failed: $(cat "$tmp/$run.err")"
    shown=$(grep -o '^build [0-9]* ' "$tmp/$run.err" | sort -u)
    if [ "$(echo "$shown" | grep -c .)" -ne 1 ] || ! grep -qx "error: ${shown}failed" "$tmp/$run.err"; then
        fail "two failing at once: the $run did not show one whole log of its own: $(cat "$tmp/$run.err")"
    fi
    builds+=("$shown")
done
[ "${builds[0]}" != "${builds[1]}" ] || fail "two failing at once: both showed the log of ${builds[0]}"
[ "$(grep -c '^build ' "$clone/build/dev-build.log")" -eq 1 ] ||
    fail "two failing at once: build/dev-build.log is not one build's: $(cat "$clone/build/dev-build.log")"
[ -z "$(compgen -G "$clone/build/dev-build.log.*")" ] ||
    fail "two failing at once: left $(compgen -G "$clone/build/dev-build.log.*")"

# A user without root or sudo, through a symlink: the packages named, status 1. A PATH
# with every command of this machine's but sudo; root runs the scripts as nobody.
mkdir "$tmp/path"
IFS=: read -r -a dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
    for command in "$dir"/*; do
        name=${command##*/}
        if [ "$name" != sudo ] && [ -x "$command" ] && [ ! -e "$tmp/path/$name" ]; then
            ln -s "$command" "$tmp/path/$name"
        fi
    done
done
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chmod -R go+rX "$tmp"
fi
ln -s "$clone/bench/run" "$tmp/my bin/bench"
ln -s "$clone/.ci/run" "$tmp/my bin/ci"
# WHO PACKAGE COMMAND [ARGUMENT...]: COMMAND through its symlink in "my bin", with no
# package installed, says that WHO needs root or sudo for the packages, PACKAGE among them.
no_root() {
    local who=$1 package=$2 command=$3 status=0
    shift 3
    FAKE_MISSING=all PATH="$tmp/stubs:$tmp/path" "${as_user[@]}" "$tmp/my bin/$command" "$@" \
        >/dev/null 2>"$tmp/err" </dev/null || status=$?
    [ "$status" -eq 1 ] || fail "no root or sudo, $command: status $status, not 1: $(cat "$tmp/err")"
    if ! grep -qE "^$who: installing packages needs root or sudo: (.* )?$package( |\$)" "$tmp/err"; then
        fail "no root or sudo, $command: stderr does not name $package: $(cat "$tmp/err")"
    fi
    [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "no root or sudo, $command: more than that said: $(cat "$tmp/err")"
}
rm -rf "$clone/build"
no_root workbench cmake wb run
no_root workbench valgrind bench
no_root run ccache ci
[ ! -e "$clone/build/dev" ] || fail "no root or sudo: something was built"

# A clone where build/dev alone is writable, as the fresh-machine gate binds it: the test
# command builds and tests there, writing nothing beside the tree.
mkdir -p "$clone/build/dev"
chmod -R a-w "$clone"
chmod a+rwx "$clone/build/dev"
status=0
PATH="$tmp/stubs:$PATH" "${as_user[@]}" "$clone/workbench" test >"$tmp/out" 2>"$tmp/err" </dev/null ||
    status=$?
[ "$status" -eq 0 ] || fail "only build/dev writable: status $status: $(cat "$tmp/err")"
chmod -R u+w "$clone"

# Every other script of the tree started through a symlink: COMMAND [ARGUMENT...] ends
# with status STATUS and its first line of stderr starting with SAYS (its usage, where it
# has one: the output of a script that found its tree).
through_link() {
    local status=$1 says=$2 script=$3 link status_now=0
    shift 3
    link="$tmp/my bin/${script##*/}"
    ln -sf "$source_dir/$script" "$link"
    "$link" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || status_now=$?
    [ "$status_now" -eq "$status" ] || fail "through a symlink, $script: status $status_now, not $status: $(cat "$tmp/err")"
    [[ "$(head -n 1 "$tmp/err")" == "$says"* ]] || fail "through a symlink, $script: stderr: $(cat "$tmp/err")"
}
through_link 2 "usage: " .ci/gates no-such-gate
through_link 2 "usage: " tools/debootstrap-root
through_link 2 "usage: " machines/arm64_userland/arm64_userland --no-such-option
through_link 2 "usage: " machines/spi_box/spi_box no-such-command
through_link 2 "usage: " machines/raspi/raspi3 no-such-command
through_link 2 "usage: " machines/raspi/raspi4 no-such-command
# A machine's scenarios come from its own folder.
for machine in spi_box/spi_box raspi/raspi3; do
    through_link 0 "" "machines/$machine" list
    [ "$(cat "$tmp/out")" = "$("$source_dir/machines/$machine" list)" ] ||
        fail "through a symlink, $machine list: $(cat "$tmp/out")"
done

finish "workbench: two runs at once, run from another folder, apt's lock held, no root or sudo, and every script through a symlink"
