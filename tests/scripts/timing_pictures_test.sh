#!/usr/bin/env bash
# tools/timing-pictures' captures (--captures-only): run to their end with the real
# launcher and programs, started through a symlink, into a folder whose path has a blank;
# then, with a stand-in launcher, a capture that fails and the stop signals: the output
# folder changes only once every capture is made, and however the script ends, the
# launcher it started ends too and nothing of the run stays behind. And the pictures of
# docs/timing/ read at a page's width: none wider than 900 pixels (about a page's width,
# at which a browser shows it unshrunk), its text at WaveDrom's 11 pt at least.
#
#   timing_pictures_test.sh SCRIPT BIN TEXTS
#           BIN: the built sim_board_run, adc_reader, spi_sender; TEXTS: the build's table of
#           the programs' texts, the texts.sh that it makes of tests/support/texts.txt
# shellcheck source=tests/scripts/script_test.sh
source "$(dirname "$0")/script_test.sh"
script=$1
bin=$2
FAKE_TEXTS=$3
export FAKE_TEXTS

# The pictures as the pages show them: at a page's width of about 900 pixels, a wider
# picture is shrunk, and its byte labels with it (a frame of four bytes in one row, 2840
# pixels wide, had them at 3.5 pt).
timing="$(dirname "$(realpath "$script")")/../docs/timing"
pictures=0
for picture in "$timing"/*.svg; do
    [ -e "$picture" ] || break
    pictures=$((pictures + 1))
    width=$(grep -o -m 1 '<svg [^>]*' "$picture" | grep -o ' width="[0-9.]*"' | tr -dc '0-9.')
    if [ -z "$width" ] || [ "${width%.*}" -gt 900 ]; then
        fail "$(basename "$picture"): ${width:-no} pixels wide, more than a page's 900"
    fi
    sizes=$(grep -o 'text{font-size:[0-9.]*pt' "$picture" | tr -dc '0-9.\n')
    if [ -z "$sizes" ] || [ "${sizes%.*}" -lt 11 ]; then
        fail "$(basename "$picture"): its text at ${sizes:-no} pt, less than 11"
    fi
done
[ "$pictures" -ge 3 ] || fail "docs/timing holds $pictures pictures, not the three the pages show"

mkdir -p "$tmp/my tools"
ln -s "$(realpath "$script")" "$tmp/my tools/timing-pictures"
script="$tmp/my tools/timing-pictures"

# The frames of the capture FILE: how often its chip select falls.
frames() {
    awk '$1 == "$var" && $5 == "cs" { cs = "0" $4 } $0 == cs { n++ } END { print n + 0 }' "$1"
}

# What OUT holds, but FILES... (names, one a line); its temporary folders included.
others() {
    local out=$1
    shift
    find "$out" -mindepth 1 -maxdepth 1 -printf '%f\n' | grep -vxF -f <(printf '%s\n' "$@") || true
}

# To its end: adc_reader's first two frames and spi_sender's first one, nothing else, no
# launcher or program left running.
out="$tmp/docs with blank/timing"
status=0
timeout -k 5 120 "$script" --captures-only --bin "$bin" --out "$out" 2>"$tmp/err" || status=$?
if [ "$status" -ne 0 ]; then
    fail "to its end: status $status: $(cat "$tmp/err")"
else
    for expected in adc_reader.vcd=2 spi_sender.vcd=1; do
        file=$out/${expected%=*}
        if [ ! -f "$file" ]; then
            fail "to its end: no $file"
        elif [ "$(frames "$file")" != "${expected#*=}" ]; then
            fail "to its end: $file holds $(frames "$file") frames, not ${expected#*=}"
        fi
    done
    [ -z "$(others "$out" adc_reader.vcd spi_sender.vcd)" ] ||
        fail "to its end: $out also holds $(others "$out" adc_reader.vcd spi_sender.vcd)"
fi
if pgrep -f -- "$out" >"$tmp/left"; then
    fail "to its end: left running: $(xargs ps -o args= -p <"$tmp/left")"
    xargs kill -KILL <"$tmp/left" || true
fi

# A stand-in launcher, called as sim_board_run --capture FILE --capture-limit N PROGRAM. It
# writes its process id into $FAKE_STARTED, a part of a capture into FILE, then per PROGRAM
# as FAKE_adc_reader or FAKE_spi_sender say: "full" says the limit is reached and waits to
# be stopped, in the launcher's own words (text, from $FAKE_TEXTS); "hang" waits without
# reaching it; "fail" fails at once.
mkdir "$tmp/fake"
cat >"$tmp/fake/sim_board_run" <<'EOF'
#!/usr/bin/env bash
echo $$ >>"$FAKE_STARTED"
echo '$comment part of a capture $end' >"$2"
what=FAKE_$5
# shellcheck source=/dev/null
. "$FAKE_TEXTS"
case "${!what}" in
full) echo "$(text capture_limit "$2" "$4" "$(text capture_frames)")" >&2 ;;
fail) echo "sim_board_run: cannot start $5" >&2; exit 1 ;;
esac
exec sleep 600
EOF
chmod +x "$tmp/fake/sim_board_run"
export FAKE_STARTED=$tmp/started

# A folder holding the pictures of an earlier run, which must stay as they were.
earlier() {
    rm -rf "$out"
    mkdir -p "$out"
    for file in adc_reader.vcd spi_sender.vcd adc_reader_reading.svg; do
        echo "earlier $file" >"$out/$file"
    done
    (cd "$out" && md5sum ./*) >"$tmp/earlier.md5"
}
kept() {
    (cd "$out" && md5sum --quiet --strict -c "$tmp/earlier.md5" >/dev/null 2>&1) &&
        [ -z "$(others "$out" adc_reader.vcd spi_sender.vcd adc_reader_reading.svg)" ]
}
# CASE [now]: every launcher the script started has ended; with now, already when the
# script has ended.
launchers_gone() {
    local pid
    [ -e "$FAKE_STARTED" ] || return 0
    while read -r pid; do
        if [ -n "${2:-}" ] && kill -0 "$pid" 2>/dev/null; then
            fail "$1: the launcher it started ($pid) still ran when the script had ended"
        fi
        gone "$pid" || fail "$1: the launcher it started ($pid) still runs"
    done <"$FAKE_STARTED"
}

# A capture that fails: the script fails, naming it, and nothing of the first capture
# reaches the folder.
earlier
rm -f "$FAKE_STARTED"
status=0
FAKE_adc_reader=full FAKE_spi_sender=fail timeout -k 5 60 \
    "$script" --captures-only --bin "$tmp/fake" --out "$out" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "a capture that fails: status $status, not 1"
grep -qF "no capture of spi_sender" "$tmp/err" || fail "a capture that fails: stderr: $(cat "$tmp/err")"
kept || fail "a capture that fails: the folder changed: $(ls -A "$out")"
launchers_gone "a capture that fails" now

# Stopped: each stop signal, as a terminal or a caller sends it, ends the script at once,
# with its launcher, during a capture. KILL leaves the script no trap, but the launcher is
# still told to end (the temporary folder is the next run's to ignore).
for signal in INT TERM HUP KILL; do
    case="stopped by $signal"
    earlier
    rm -f "$FAKE_STARTED"
    FAKE_adc_reader=hang env --default-signal "$script" --captures-only --bin "$tmp/fake" \
        --out "$out" 2>"$tmp/err" &
    pid=$!
    if ! await "$FAKE_STARTED"; then
        fail "$case: the launcher never started: $(cat "$tmp/err")"
        kill -KILL "$pid"
        continue
    fi
    kill "-$signal" "$pid"
    status=0
    # Generous: the stop is meant to take well under a second.
    timeout 30 tail --pid="$pid" -f /dev/null || fail "$case: still running after 30 s"
    wait "$pid" 2>/dev/null || status=$?
    [ "$status" -ne 0 ] || fail "$case: the script ended with status 0"
    if [ "$signal" = KILL ]; then
        launchers_gone "$case"
        rm -rf "$out"/.timing-pictures.*
    else
        launchers_gone "$case" now
    fi
    kept || fail "$case: the folder changed: $(ls -A "$out")"
done

finish "timing-pictures: the captures run to their end, and a failed or stopped run leaves the pictures as they were"
