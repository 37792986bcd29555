# shellcheck shell=bash
# The README's build on the board, in the arm64 userland that arm64_userland made ready
# ($root, in_root, check, failed, end_of_checks, $out, $work): sourced by it for its command
# build-on-board, never run.
#
# The board as its users have it: a user of their own (builder) who may use sudo, and the
# workbench's committed tree in a folder whose name holds a blank. As that user, the
# README's own lines, each looked up in the tree's README.md first (a line the README no
# longer gives fails the run, so this never drifts from it): the packages installed with
# sudo apt (-y only added, as nobody answers here), the programs built with the default
# preset, the package made with cpack. Then the five programs, module_1_object and an
# arm64 package holding every manual page must be in the tree.

: "${root:?}" "${out:?}" "${work:?}" "${start:?}" "${WORKBENCH_USERLAND_TREE:?}"
user=builder
clone="/home/$user/board work/workbench"
log=$out/board-build.log
: >"$log"

# The user's side of the board: sudo, and a user in its group who needs no password for
# it, as on Raspberry Pi OS's first user. apt in the userland reaches Debian's archive
# through this machine's resolver.
cp /etc/resolv.conf "$root/etc/resolv.conf"
setup_start=$(now_ms)
if ! in_root apt-get update -q >>"$log" 2>&1 ||
    ! in_root apt-get install -y -q sudo >>"$log" 2>&1 ||
    ! in_root useradd --create-home --shell /bin/bash --groups sudo "$user" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    say "the board's user with sudo could not be set up (log: $log)"
    exit 1
fi
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
chmod 0440 "$root/etc/sudoers.d/$user"
mkdir -p "$root$clone"
tar -C "$root$clone" -xf "$WORKBENCH_USERLAND_TREE"
in_root chown -R "$user:" "/home/$user/board work"
say "the board's user and its clone at '$clone' ready in $(since "$setup_start")"

# COMMAND: the command as the README gives it, found there (inline or on a line of its
# own), then run as the user in the clone, its output in the log.
readme_step() {
    local command=$1 run=${2:-$1} step_start
    if ! grep -qF -e "\`$command\`" -e "$command" "$root$clone/README.md"; then
        say "README.md does not say '$command' any more"
        return 1
    fi
    echo "\$ $run" >>"$log"
    step_start=$(now_ms)
    # shellcheck disable=SC2016 # $1 and $2 are the inner shell's
    if ! in_root runuser -u "$user" -- env HOME="/home/$user" USER="$user" \
        bash -c 'cd "$1" && eval "$2"' bash "$clone" "$run" </dev/null >>"$log" 2>&1; then
        tail -n 30 "$log" >&2
        say "'$run' failed as $user (log: $log)"
        return 1
    fi
    say "'$run' in $(since "$step_start")"
}

build_start=$(now_ms)
# Each step as the README gives it, then as it runs here; the first that fails ends them.
for step in "sudo apt install cmake g++|sudo apt install -y cmake g++" \
    "sudo apt install dpkg-dev pandoc|sudo apt install -y dpkg-dev pandoc" \
    "cmake --preset default" "cmake --build --preset default" "cd build/default && cpack"; do
    if ! readme_step "${step%%|*}" "${step#*|}"; then
        failed "${step%%|*}"
        break
    fi
done
say "the README's build on the board took $(since "$build_start")"

# What the build made: arm64 programs, an arm64 object, a package for arm64 that holds
# them and every manual page.
tree=$root$clone/build/default
arm64_elf() {
    [ "$(readelf -h "$1" 2>/dev/null | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')" = "$2" ] &&
        [ "$(readelf -h "$1" | sed -n 's/^ *Machine: *//p')" = AArch64 ]
}
for program in adc_reader spi_sender led_blink thread_ticker poll_ticker; do
    check "$program: built for arm64" arm64_elf "$tree/bin/$program" DYN
done
check "module_1_object: an arm64 object" arm64_elf "$tree/lib/module_1_object.o" REL
# find, not a glob: in the user namespace bash's globs see nothing below the user's home
# (mode 0700, the user's own), although root there may read it.
board_deb=$(find "$tree/package" -maxdepth 1 -name 'workbench_*_arm64.deb' -print -quit 2>/dev/null || true)
packaged() {
    local file
    [ -n "$board_deb" ] || { say "no package in $tree/package"; return 1; }
    [ "$(dpkg-deb -f "$board_deb" Architecture)" = arm64 ] ||
        { say "$(basename "$board_deb") is for $(dpkg-deb -f "$board_deb" Architecture)"; return 1; }
    dpkg-deb -c "$board_deb" >"$work/board-deb-files" || return 1
    for file in bin/adc_reader bin/spi_sender bin/led_blink bin/thread_ticker bin/poll_ticker \
        lib/module_1_object.o include/Module_1.h share/man/man1/adc_reader.1.gz \
        share/man/man1/spi_sender.1.gz share/man/man1/led_blink.1.gz \
        share/man/man1/thread_ticker.1.gz share/man/man1/poll_ticker.1.gz \
        share/man/man3/module_1_object.3.gz; do
        grep -q " \./usr/$file\$" "$work/board-deb-files" || { say "the package lacks /usr/$file"; return 1; }
    done
    say "the package: $(basename "$board_deb"), Depends: $(dpkg-deb -f "$board_deb" Depends)"
}
check "cpack made an arm64 package with the programs and their manual pages" packaged

end_of_checks "the build's log in $log"
