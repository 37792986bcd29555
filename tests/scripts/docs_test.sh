#!/usr/bin/env bash
# The commands of the README and of the pages it links (docs/*.md), run as they are
# written: every line of every `sh` block of those pages, each in the table below, which
# says where it runs. A command that stops working, or one a page gains that the table
# does not hold, fails the test; so does a row of the table that no page holds any more.
#
#   docs_test.sh SOURCE_DIR BUILD_DIR       BUILD_DIR: the tree build/dev of SOURCE_DIR
#
# Where each runs (the table's first column):
#   here      here, in a folder of the page's own, as a user types it in the clone: ./workbench
#             and build/ are the clone's, the files the pages show (a block whose first
#             line is a comment naming a file, such as "# my_client.py") are there. It ends
#             with status 0 within a minute, a line of its standard output or error
#             matching EXPECT (an extended regular expression).
#   fails     the same, but it fails as the page says: status 1, and EXPECT on its
#             standard error.
#   until     here too, but it runs until it is stopped: once EXPECT (a text) shows on its
#             standard output (until:FILE: in FILE), it is stopped as Ctrl-C stops it (SIGINT to
#             its process group), and it ends by that signal or with status 0; FILE then
#             holds such lines alone (the program's own, whole).
#   shell     here, in the shell that runs the page's later commands (an export).
#   userland  only on a board; machines/arm64_userland/arm64_userland runs it, as the README
#             gives it, in an arm64 Debian userland (the row's command must be in that script).
#   board-build  only on a board; the userland's build-on-board runs it
#             (machines/arm64_userland/board_build.sh, which must hold the command).
#   arm64     the arm64 userland check and ./workbench arm64 build the arm64 tree and its
#             package through the presets these commands name (checked here: the presets
#             exist, and the packages named are the ones the userland check installs).
#   ci        ./workbench test: the suite itself, which CI runs (.ci/run: test, and fresh on a
#             bare Debian 13).
#   board     only on a Raspberry Pi (its boot configuration, its groups, its devices, a
#             compiler beside the installed package): run by nobody here.
#   manual    by hand: it fetches from the npm registry (tools/timing-pictures), or runs for
#             minutes (the benchmarks).
#
# ./workbench run here takes the built tree as it is (WORKBENCH_HELD_TREE, as under
# ./workbench test): the suite runs on it, and must not build it or wait for its lock.
# shellcheck source=tests/scripts/script_test.sh
source "$(dirname "$0")/script_test.sh"
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")

# WHERE @@ EXPECT @@ COMMAND, the command as its page writes it (blanks squeezed).
table=$(
    cat <<'EOF'
until @@ Valeur du CAN :  @@ ./workbench run # installs what is missing, builds, runs adc_reader on the simulated board (Ctrl-C stops it)
ci @@ @@ ./workbench test # installs what is missing, builds, runs the test suite
until @@ Données envoyées : @@ ./workbench run spi_sender # another program
until @@ Données envoyées : @@ ./workbench run --capture bus.vcd spi_sender # its SPI frames also into bus.vcd (docs/capture.md)
until:readings.txt @@ Valeur du CAN :  @@ ./workbench run > readings.txt # readings and nothing else (Ctrl-C stops it)
here @@ ^[0-9]{6,8}$ @@ ./workbench run /usr/bin/python3 my_client.py # five readings
here @@ ^0$ @@ ./workbench run --converter stock /usr/bin/python3 my_client.py # a stock MCP3564: five 0s
here @@ /dev/spidev0.0: mode=0 @@ ./workbench run spi-config -d /dev/spidev0.0 -q # the device's settings
here @@ "GPIO2" @@ ./workbench run gpioinfo # the GPIO lines, as libgpiod sees them
shell @@ @@ export PATH="$PWD/build/dev/bin:$PATH" # in the clone: sim_board_run and the programs by name
here @@ led_blink @@ sim_board_run --gpio backend /bin/sh -c 'led_blink & until gpioinfo | grep led_blink; do sleep 0.1; done; kill $!'
until @@ Valeur du CAN : 16777215 @@ sim_board_run --readings values.txt adc_reader # Valeur du CAN : 0, 8388607, 16777215, 0, ...
fails @@ ^Erreur lors du transfert SPI: Input/output error$ @@ sim_board_run --fail transfer:100:EIO adc_reader # the 100th transfer fails with EIO: adc_reader's message, status 1
here @@ ^Erreur lors du transfert SPI: Cannot send after transport endpoint shutdown$ @@ sim_board_run /bin/sh -c 'adc_reader & sleep 1; echo spi0.0 > /sys/bus/spi/drivers/spidev/unbind; wait'
here @@ pinctrl-rp1 @@ sim_board_run --board pi5 gpiodetect # a Raspberry Pi 5's GPIO chips (pinctrl-rp1 first)
arm64 @@ @@ sudo apt install cmake make g++-aarch64-linux-gnu dpkg-dev pandoc
arm64 @@ @@ cmake --preset arm64
arm64 @@ @@ cmake --build --preset arm64
arm64 @@ @@ cd build/arm64 && cpack # package/workbench_VERSION_arm64.deb
board @@ @@ scp build/arm64/package/workbench_*_arm64.deb raspberrypi.local: # your board's name
userland @@ @@ sudo apt install ./workbench_*_arm64.deb
board @@ @@ echo dtparam=spi=on | sudo tee -a /boot/firmware/config.txt # older systems: /boot/config.txt; or raspi-config, Interface Options, SPI
board @@ @@ sudo adduser $USER spi # the group of /dev/spidev0.0 on Raspberry Pi OS
board @@ @@ sudo adduser $USER gpio # the group of /dev/gpiochip*, for led_blink
board @@ @@ sudo reboot
userland @@ @@ sudo apt purge workbench
board-build @@ @@ sudo apt install cmake g++
board-build @@ @@ sudo apt install dpkg-dev pandoc
board-build @@ @@ cmake --preset default
board-build @@ @@ cmake --build --preset default
board-build @@ @@ cd build/default && cpack
until @@ Valeur du CAN :  @@ ./workbench run --capture adc_reader.vcd adc_reader
until @@ Données envoyées : @@ ./workbench run --capture spi_sender.vcd spi_sender
until @@ MAIN after setup @@ ./workbench run --capture led_blink.vcd led_blink
here @@ ^[0-9]{6,8}$ @@ ./workbench run --capture my_client.vcd /usr/bin/python3 my_client.py
here @@ spi-1: B5 00 00 00 @@ sigrok-cli -I vcd:compress=10000 -i adc_reader.vcd -P spi:clk=sclk:mosi=mosi:miso=miso:cs=cs -A spi=mosi-transfer:miso-transfer
here @@ timing-1: @@ sigrok-cli -I vcd -i led_blink.vcd -P timing:data=gpio2 -A timing=time
manual @@ @@ tools/timing-pictures
board @@ @@ gpioinfo | grep led_blink
board @@ @@ sudo apt install ./wiringpi-*.deb
board @@ @@ gpio readall
board @@ @@ g++ -std=c++20 my_program.cpp /usr/lib/module_1_object.o -o my_program
board @@ @@ ./my_program # prints "Module_1" twice
here @@ Module_1 @@ g++ -std=c++20 -I build/dev/include my_program.cpp build/dev/lib/module_1_object.o -o my_program && ./my_program
manual @@ @@ bench/run # the same as ./workbench bench
manual @@ @@ bench/run 60 # the tickers run 60 s instead of 21
manual @@ @@ machines/raspi/raspi3 bench # one boot of the toggle_rate scenario, then the table
manual @@ @@ machines/raspi/raspi4 bench # the same on the Pi 4
until @@ Half Sec @@ build/dev/bin/poll_ticker
until @@ Données envoyées : @@ ./workbench run spi_sender
until @@ Données envoyées : @@ ./workbench run --capture spi_sender.vcd spi_sender
until @@ Half Sec @@ build/dev/bin/thread_ticker
EOF
)

[ "$build_dir" = "$source_dir/build/dev" ] ||
    { echo "docs_test: the pages' commands use build/dev, and this tree is $build_dir" >&2; exit 1; }
export WORKBENCH_HELD_TREE=$build_dir

pages=("$source_dir/README.md")
for page in "$source_dir"/docs/*.md; do
    pages+=("$page")
done

# The commands of PAGE, one a line: each line of its sh blocks, a line that ends in a
# backslash joined with the next, blanks squeezed; comment lines and empty ones left out.
commands_of() {
    awk '
        /^```/ { if (block) { block = 0 } else { block = ($0 == "```sh") } next }
        !block { next }
        { line = held $0; held = "" }
        line ~ /\\$/ { sub(/ *\\$/, " ", line); held = line; next }
        line ~ /^ *(#|$)/ { next }
        { gsub(/[ \t]+/, " ", line); sub(/^ /, "", line); print line }
    ' "$1"
}

# The files the pages show, into FOLDER: a block whose first line is a comment naming a
# file ("# my_client.py: ...", "// my_program.cpp").
files_into() {
    local folder=$1 page
    for page in "${pages[@]}"; do
        awk -v folder="$folder" '
            /^```/ {
                if (block) { block = 0; if (file != "") close(file); file = ""; next }
                block = 1; first = 1; next
            }
            !block { next }
            first {
                first = 0
                if (match($0, /^(#|\/\/) [A-Za-z0-9_]+\.[a-z]+/)) {
                    name = substr($0, RSTART, RLENGTH); sub(/^(#|\/\/) /, "", name)
                    file = folder "/" name
                    printf "" > file
                }
            }
            file != "" { print > file }
        ' "$page"
    done
}

# The row of COMMAND in the table, or nothing.
row_of() {
    local row
    while IFS= read -r row; do
        [ "${row##* @@ }" != "$1" ] || { echo "$row"; return; }
    done <<<"$table"
}

# Runs COMMAND here as the row says, in the page's folder $dir.
run_here() {
    local where=$1 expect=$2 command=$3 status=0 pid out
    out=$tmp/out.$$
    case "$where" in
    shell)
        eval "$command" || fail "$page_name: '$command': status $?"
        ;;
    here | fails)
        local wanted=0 said=("$out" "$out.err")
        [ "$where" = here ] || { wanted=1; said=("$out.err"); }
        timeout -k 5 60 bash -c "$command" >"$out" 2>"$out.err" </dev/null || status=$?
        if [ "$status" -ne "$wanted" ]; then
            fail "$page_name: '$command': status $status, not $wanted: $(tail -n 5 "$out" "$out.err")"
        # grep reads the files itself: behind a pipe, its early end on a match would make
        # the writer's SIGPIPE fail the pipeline (pipefail).
        elif ! grep -qE -- "$expect" "${said[@]}"; then
            fail "$page_name: '$command' printed no '$expect': $(tail -n 5 "$out" "$out.err")"
        fi
        ;;
    until*)
        local file=$out
        [ "$where" = until ] || file=$dir/${where#until:}
        rm -f "$file"
        # Its own process group, with SIGINT as a terminal's shell leaves it (a background
        # job of a script would ignore it).
        env --default-signal=INT setsid bash -c "$command" >"$out" 2>"$out.err" </dev/null &
        pid=$!
        if ! await "$file" "$expect"; then
            fail "$page_name: '$command' printed no '$expect': $(cat "$out" "$out.err" 2>/dev/null)"
        fi
        kill -INT -- "-$pid" 2>/dev/null || kill -INT "$pid" 2>/dev/null || true
        gone "$pid" || fail "$page_name: '$command' did not end on SIGINT"
        wait "$pid" || status=$?
        [ "$status" -eq 0 ] || [ "$status" -eq 130 ] ||
            fail "$page_name: '$command': status $status after SIGINT: $(cat "$out.err")"
        if [ "$file" != "$out" ] && grep -vF -- "$expect" "$file" >"$out.others"; then
            fail "$page_name: '$command': ${where#until:} holds other lines: $(head -n 3 "$out.others")"
        fi
        ;;
    esac
}

# Checks of the commands that run elsewhere, against what runs them.
check_elsewhere() {
    local where=$1 command=$2 script package
    case "$where" in
    userland | board-build)
        script=$source_dir/machines/arm64_userland/arm64_userland
        [ "$where" = userland ] || script=$source_dir/machines/arm64_userland/board_build.sh
        grep -qF -- "$command" "$script" ||
            fail "$page_name: '$command': ${script#"$source_dir"/}, which runs it, does not say it"
        ;;
    arm64)
        case "$command" in
        "cmake --preset "*)
            grep -qF "\"${command##* }\"" <<<"$(cd "$source_dir" && cmake --list-presets=configure 2>/dev/null)" ||
                fail "$page_name: '$command': no such configure preset"
            ;;
        "cmake --build --preset "*)
            grep -qF "\"${command##* }\"" <<<"$(cd "$source_dir" && cmake --build --list-presets 2>/dev/null)" ||
                fail "$page_name: '$command': no such build preset"
            ;;
        "sudo apt install "*)
            # Its lines joined where they end in a backslash.
            sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$source_dir/machines/arm64_userland/arm64_userland" |
                grep -E '^ *install_packages ' | sed 's/$/ /' >"$tmp/installed"
            for package in ${command#sudo apt install }; do
                grep -qF " $package " "$tmp/installed" ||
                    fail "$page_name: '$command': the arm64 userland check does not install $package"
            done
            ;;
        esac
        ;;
    esac
}

for page in "${pages[@]}"; do
    page_name=${page#"$source_dir"/}
    dir="$tmp/${page_name//\//_} clone"
    mkdir -p "$dir/build"
    ln -s "$source_dir/workbench" "$dir/workbench"
    ln -s "$build_dir" "$dir/build/dev"
    files_into "$dir"
    # Each page's shell: the exports of one page reach only that page's later commands.
    (
        cd "$dir"
        while IFS= read -r command; do
            row=$(row_of "$command")
            if [ -z "$row" ]; then
                fail "$page_name: a command the table does not know; say where it runs: $command"
                continue
            fi
            where=${row%% @@ *}
            rest=${row#* @@ }
            expect=${rest%% @@ *}
            expect=${expect% }
            echo "$where: $page_name: $command"
            case "$where" in
            here | fails | until* | shell) run_here "$where" "$expect" "$command" ;;
            *) check_elsewhere "$where" "$command" ;;
            esac
        done < <(commands_of "$page")
        [ "$failures" -eq 0 ]
    ) || failures=$((failures + 1))
    commands_of "$page" >>"$tmp/all"
done

# A row that no page holds any more.
while IFS= read -r row; do
    grep -qxF -- "${row##* @@ }" "$tmp/all" || fail "the table's row for a command no page holds: ${row##* @@ }"
done <<<"$table"

finish "docs: every command of the README and docs/ ran here or is run where it says"
