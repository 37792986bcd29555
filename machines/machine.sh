# shellcheck shell=bash
# Shell code shared by the emulated machines (machines/NAME/NAME); sourced, never run.
# Each machine boots Debian's arm64 kernel under qemu-system-aarch64 with a busybox
# initramfs holding the workbench's arm64 programs, runs its scenarios there and gets
# their results back over a serial port.
#
# The machine is Debian 12's (bookworm) on any host: its arm64 kernel (6.1), busybox,
# libgpiod's tools and the headers and source of spi_box's module. The emulated boards'
# answers that the judges hold (tests/support/Spidev_answers.h, Gpio_answers.h) are those
# of that kernel, the reference of the simulated board, and another release's kernel
# answers otherwise. On Debian 12 they come from the system's apt; on any other host
# through a view of apt of the machines' own onto bookworm (machine_view, apt_view), so
# that the host's release changes nothing the guests see. The host's tools (QEMU, the
# cross compiler) stay the host's own.
#
# Before sourcing, the machine's script sets:
#   machine    its name, as in machines/NAME (messages, the results' marker)
#   here       its folder
# After sourcing:
#   source_dir the workbench's tree
#   cache      downloads and what is made from them ($WORKBENCH_KERNEL_CACHE, or
#              build/kernel-cache), shared by every machine
#   out        the results folder (build/machine-results/NAME; set_out changes it)
#   bin        the arm64 programs (empty: build_programs builds them)
#
# What the cache holds is checked before it is unpacked or run: every .deb against the
# size and SHA256 of that exact version in apt's lists, every file taken from a package
# against the package's own md5sums, every file built here against the checksums written
# when it was built. A file that fails is made again; a .deb that fails is downloaded again.

: "${machine:?}" "${here:?}"
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tools/common.sh
source "$source_dir/tools/common.sh"
cache="${WORKBENCH_KERNEL_CACHE:-$source_dir/build/kernel-cache}"
out="$source_dir/build/machine-results/$machine"
bin=""

# Tools every machine needs on the build machine; a machine adds its own with
# machine_host_packages+=(...) before calling prepare_host.
machine_host_packages=(qemu-system-arm cpio gzip xz-utils g++-aarch64-linux-gnu cmake)

# The emulator and its first arguments; a machine that runs another QEMU sets its own.
machine_qemu=(qemu-system-aarch64)

# apt's options for every look-up and download of a package: empty for the system's own
# view; machine_view sets the view of bookworm where the host is not Debian 12, and a
# machine that takes packages from elsewhere sets a view of its own around those.
apt_config=()

# The release whose arm64 machine every machine boots (the header says why).
machine_suite=bookworm

# Folders of the arm64 build tree (relative to it) where the programs' libraries are
# looked for first, before the programs' own folder, the tree and the cross root.
machine_library_dirs=()

# The file that marks a results folder as made by a machine: only such a folder is ever
# emptied.
results_mark=.workbench-machine-results

# shellcheck source=machines/packages.sh
source "$source_dir/machines/packages.sh"

say() { echo "$machine: $*" >&2; }
die() {
    say "$*"
    exit 1
}

# Installs the host tools and sets the view of apt that the machine's packages come
# through (machine_view). apt-get download of arm64 packages from the system's apt needs
# arm64 in dpkg's architectures, and apt's lists for it (find_kernel updates them when they
# lack it).
prepare_host() {
    install_packages "${machine_host_packages[@]}"
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        say "adding the arm64 architecture to dpkg"
        as_root dpkg --add-architecture arm64
    fi
    machine_view
}

# Files the machine builds into its stage folder: built_ok FILE... says whether each is
# there as it was when built; built_record FILE... writes down what they are now.
built_ok() {
    local sums="$stage/$machine/built.sha256"
    [ -f "$sums" ] || return 1
    local file
    for file in "$@"; do
        grep -q "  $(basename "$file")\$" "$sums" || return 1
    done
    (cd "$stage/$machine" && sha256sum --quiet --strict -c "$sums" >/dev/null 2>&1)
}
built_record() {
    local file
    for file in "$@"; do
        (cd "$stage/$machine" && sha256sum "$(basename "$file")")
    done >"$stage/$machine/built.sha256"
}

# The kernel and busybox, the parts every machine boots.
prepare_kernel() {
    prepare_host
    find_kernel busybox-static:arm64
    local image="linux-image-$kernel_abi-arm64:arm64=$kernel_version"
    lookup "$image"
    # Debian's arm64 vmlinuz is already a plain Image that QEMU boots directly.
    stage_from_deb "$image" "boot/vmlinuz-$kernel_abi-arm64" Image
    # Debian 12's package has it in /bin, Debian 13's in /usr/bin.
    stage_from_deb busybox-static:arm64 "bin/busybox usr/bin/busybox" busybox
}

# set_out DIR: the results go to DIR, which must be a new or an empty folder, or one that a
# machine made before (it holds the mark): nothing else is ever emptied.
set_out() {
    out="$(realpath -m "$1")"
    [ "$out" != / ] || die "the results cannot go to /"
}

# Empties the results folder, or makes it, and marks it as a machine's.
clear_out() {
    if [ -e "$out" ] && [ ! -d "$out" ]; then
        die "$out is not a folder"
    fi
    if [ -d "$out" ] && [ -n "$(ls -A "$out")" ]; then
        [ -f "$out/$results_mark" ] ||
            die "$out holds files of its own; the results go to a new or empty folder, or one made for them"
        find "$out" -mindepth 1 -maxdepth 1 ! -name "$results_mark" -exec rm -rf --one-file-system {} +
    fi
    mkdir -p "$out"
    echo "$machine" >"$out/$results_mark"
}

# The workbench's programs cross-built for arm64, with the machines' guest programs, in
# the arm64 preset's tree (build/arm64, quietly: its log in build/arm64-build.log), unless
# --bin named them.
build_programs() {
    [ -z "$bin" ] || return 0
    say "building the arm64 programs in $source_dir/build/arm64"
    (cd "$source_dir" && quiet_workflow arm64-build build/arm64 build/arm64-build.log) ||
        die "the arm64 build failed"
    bin="$source_dir/build/arm64/bin"
}

# The shared libraries ELF needs, recursively, copied into ROOT's /lib.
copy_libraries() {
    local root="$1" elf="$2" lib found
    for lib in $(aarch64-linux-gnu-readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -e "$root/lib/$lib" ] && continue
        found="$(find "${machine_library_dirs[@]/#/$(dirname "$bin")/}" "$bin" "$(dirname "$bin")" \
            /usr/aarch64-linux-gnu/lib -maxdepth 3 -name "$lib" -print -quit 2>/dev/null || true)"
        [ -n "$found" ] || die "$lib, needed by $(basename "$elf"), not found"
        cp -L "$found" "$root/lib/$lib"
        copy_libraries "$root" "$root/lib/$lib"
    done
}

# new_initramfs: a fresh initramfs tree in $out/initramfs with busybox, the arm64 loader,
# the programs in /workbench with their libraries, the machine's init as /init, the guest
# side every machine shares as /guest.sh (machines/guest.sh, which init sources) with the
# machines' runner as /runner.sh (machines/runner.sh, which guest.sh sources), the
# programs' texts as /texts.sh (tests/support/generated/texts.sh, the table that the arm64
# tree makes of tests/support/texts.txt, which guest.sh sources) and the machine's
# scenarios list as /scenarios. The machine adds its own files there, then calls
# pack_initramfs.
new_initramfs() {
    initramfs="$out/initramfs"
    inputs_time="$(date +%s.%N)"
    rm -rf "$initramfs"
    mkdir -p "$initramfs/bin" "$initramfs/lib" "$initramfs/workbench"
    install -m 755 "$stage/busybox" "$initramfs/bin/busybox"
    install -m 755 "$here/init" "$initramfs/init"
    cp "$source_dir/machines/guest.sh" "$source_dir/machines/runner.sh" "$initramfs/"
    cp "$(dirname "$bin")/tests/support/generated/texts.sh" "$initramfs/texts.sh"
    cp "$here/scenarios" "$initramfs/scenarios"
    cp -L /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 "$initramfs/lib/"
    local program
    for program in "$bin"/*; do
        if [ ! -f "$program" ] || [ ! -x "$program" ]; then
            continue
        fi
        case "$(basename "$program")" in *.so*) continue ;; esac
        cp "$program" "$initramfs/workbench/"
        copy_libraries "$initramfs" "$program"
    done
}

# stamp_of TIME FILE...: the stamp of a run that came to its end, $out/stamp: what the run
# was made of, one path a line: the FILEs, those read from standard input, the machine's
# folder (machines/NAME: its script, init and scenarios) and the shared scripts
# (machines/machine.sh, packages.sh, runner.sh, tools/common.sh). Its modification time is
# TIME (seconds since the epoch), when the run took its inputs: results whose stamp is
# newer than every file it lists are the results of these files, those of this build
# (tests/support/Machine_run.h runs the machine again otherwise).
stamp_of() {
    local time=$1
    shift
    {
        cat
        printf '%s\n' "$@"
        find "$here" -type f
        printf '%s\n' "$source_dir/machines/machine.sh" "$source_dir/machines/packages.sh" \
            "$source_dir/machines/runner.sh" "$source_dir/tools/common.sh"
    } | LC_ALL=C sort >"$out/stamp"
    touch -d "@$time" "$out/stamp"
}

# The stamp of a boot: the arm64 tree's programs, libraries and guest programs (bin/, lib/
# and the machines' folders, spi_box/ and raspi/, of the tree that $bin is in) and the guest
# side that every machine sources (machines/guest.sh, and the texts of tests/support with
# the arm64 tree's table of them); its time is when the initramfs began to be made.
write_stamp() {
    local tree dir
    tree="$(dirname "$bin")"
    for dir in bin lib spi_box raspi; do
        [ ! -d "$tree/$dir" ] || find "$tree/$dir" -type f
    done | stamp_of "$inputs_time" "$source_dir/machines/guest.sh" \
        "$source_dir/tests/support/texts.txt" "$tree/tests/support/generated/texts.sh"
}

pack_initramfs() {
    (cd "$initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) |
        gzip -1 >"$out/initramfs.cpio.gz"
    rm -rf "$initramfs"
}

# The machine's scenarios (machines/NAME/scenarios: a name, then the programs it runs, one
# scenario a line, in the order one boot runs them).
list_scenarios() {
    awk '!/^[[:space:]]*#/ && NF { print $1 }' "$here/scenarios"
}

check_scenarios() {
    local scenario
    for scenario in "$@"; do
        list_scenarios | grep -qx -- "$scenario" ||
            die "no scenario $scenario; the scenarios: $(list_scenarios | tr '\n' ' ')"
    done
}

# The host's copy of each scenario's results, unpacked from what came over the results
# port into $out/results.txt: each scenario is a gzip'd tar in base64 lines between
# "=== begin NAME" and "=== end NAME"; "=== done" ends the boot.
unpack_results() {
    local name="" line
    tr -d '\r' <"$out/results.txt" | while IFS= read -r line; do
        case "$line" in
        "=== begin "*)
            name="${line#=== begin }"
            check_scenarios "$name"
            : >"$out/$name.b64"
            ;;
        "=== end "*)
            base64 -d "$out/$name.b64" | tar -xzf - -C "$out" --no-same-owner && rm -f "$out/$name.b64"
            name=""
            ;;
        "=== done") : >"$out/done" ;;
        *) if [ -n "$name" ]; then echo "$line" >>"$out/$name.b64"; fi ;;
        esac
    done
}

summary() {
    local run status
    for run in "$out"/*/*/status; do
        [ -e "$run" ] || continue
        status="$(cat "$run")"
        [ -e "$(dirname "$run")/timed_out" ] && status="$status (timed out)"
        run="${run#"$out/"}"
        echo "  ${run%/status}: $status" >&2
    done
}

# boot TIMEOUT SCENARIOS QEMU-ARGUMENT...: boots QEMU (machine_qemu) with the arguments, the
# console on its first serial port (into console.log) and the results on its second
# (results.txt), unpacks the results and reports. The boot is stopped after TIMEOUT
# seconds, and also once "=== done" came back (a machine that halts on poweroff without
# exiting). SCENARIOS (space-separated, empty for all) are those asked for. QEMU's own
# monitor is off; a machine that reads the emulated registers adds a monitor of its own
# (such as -monitor pipe:PATH, on the FIFOs PATH.in and PATH.out). While QEMU runs, boot's
# traps stop it on any end.
boot() {
    local boot_timeout="$1" scenarios="$2" start=$SECONDS code=0 finished=""
    shift 2
    say "booting (at most ${boot_timeout} s)"
    : >"$out/results.txt"
    # Emulated devices with nothing behind them (sound, network): QEMU's complaints about
    # them go to qemu.log with anything else it says.
    QEMU_AUDIO_DRV=none timeout -k 5 "$boot_timeout" \
        "${machine_qemu[@]}" -display none -monitor none -net none -no-reboot \
        -serial "file:$out/console.log" -serial "file:$out/results.txt" \
        -initrd "$out/initramfs.cpio.gz" "$@" </dev/null 2>"$out/qemu.log" &
    qemu_pid=$!
    trap 'kill "$qemu_pid" 2>/dev/null || true' EXIT
    trap 'exit 130' INT TERM HUP
    while kill -0 "$qemu_pid" 2>/dev/null; do
        if [ -z "$finished" ] && grep -q '^=== done' "$out/results.txt"; then
            finished=$SECONDS
        fi
        # A moment to power off by itself, then the machine is stopped.
        if [ -n "$finished" ] && [ $((SECONDS - finished)) -ge 2 ]; then
            kill "$qemu_pid" 2>/dev/null || true
        fi
        sleep 0.2
    done
    wait "$qemu_pid" || code=$?
    trap - EXIT INT TERM HUP
    [ -z "$finished" ] || code=0
    unpack_results
    if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
        say "timed out after ${boot_timeout} s; console in $out/console.log"
        summary
        local scenario
        for scenario in ${scenarios:-$(list_scenarios)}; do
            [ -d "$out/$scenario" ] || echo "  $scenario: did not come back" >&2
        done
        return 1
    fi
    if [ "$code" -ne 0 ]; then
        cat "$out/qemu.log" >&2
        die "QEMU failed with status $code"
    fi
    [ -e "$out/done" ] ||
        die "the machine stopped before its scenarios were done; console in $out/console.log"
    write_stamp
    say "boot done in $((SECONDS - start)) s; results in $out"
    summary
}
