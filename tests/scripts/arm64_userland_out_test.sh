#!/usr/bin/env bash
# machines/arm64_userland's output folder (--out) follows the machines'
# rule: a folder holding someone's files, a file, or / is refused before any other step
# (nothing installed, built or run as root, nothing removed); a new or empty folder, or
# one a machine made, is emptied and marked. The steps after that one are stand-ins here
# that fail, so the script never gets further.
#
#   arm64_userland_out_test.sh SCRIPT
# shellcheck source=tests/scripts/script_test.sh
source "$(dirname "$0")/script_test.sh"
script=$1

# Every tool of the steps after the check: each says it was called, then fails. With
# dpkg-query among them every package is missing, so an install always comes first.
mkdir "$tmp/stubs"
for tool in dpkg-query apt-get sudo cmake cpack unshare debootstrap; do
    printf '#!/bin/sh\necho %s >>"%s/called"\nexit 1\n' "$tool" "$tmp" >"$tmp/stubs/$tool"
    chmod +x "$tmp/stubs/$tool"
done
mark=.workbench-machine-results

# OUT: runs the script with its output in OUT; its status in $status, stderr in $tmp/err.
run() {
    rm -f "$tmp/called"
    status=0
    PATH="$tmp/stubs:$PATH" "$script" --out "$1" 2>"$tmp/err" >/dev/null || status=$?
}

# Refused: CASE OUT WHAT-STDERR-SAYS, with the file that must stay as it was.
refused() {
    local case=$1 out=$2 says=$3 kept=$4 before
    before=$(md5sum <"$kept")
    run "$out"
    [ "$status" -eq 1 ] || fail "$case: status $status, not 1"
    grep -qF "$says" "$tmp/err" || fail "$case: stderr does not say '$says': $(cat "$tmp/err")"
    [ "$(md5sum <"$kept")" = "$before" ] || fail "$case: $kept changed"
    [ ! -e "$tmp/called" ] || fail "$case: went on to $(tr '\n' ' ' <"$tmp/called")"
}

mkdir "$tmp/notes"
echo "someone's notes" >"$tmp/notes/notes.txt"
refused "a folder with someone's file" "$tmp/notes" "holds files of its own" "$tmp/notes/notes.txt"
[ ! -e "$tmp/notes/$mark" ] || fail "a folder with someone's file: marked as a machine's"
echo "someone's file" >"$tmp/file"
refused "a file" "$tmp/file" "is not a folder" "$tmp/file"
refused "the root folder" / "cannot go to /" "$tmp/notes/notes.txt"

# Taken: CASE OUT: once the script is past the check, OUT holds the mark alone.
taken() {
    local case=$1 out=$2
    run "$out"
    [ "$(ls -A "$out" 2>/dev/null)" = "$mark" ] || fail "$case: holds '$(ls -A "$out" 2>/dev/null)', not the mark alone"
}
taken "a new folder" "$tmp/new/out"
mkdir "$tmp/empty"
taken "an empty folder" "$tmp/empty"
mkdir -p "$tmp/earlier/old"
echo arm64_userland >"$tmp/earlier/$mark"
echo "exit 0" >"$tmp/earlier/adc_reader.status"
echo old >"$tmp/earlier/old/file"
taken "a folder a machine made" "$tmp/earlier"

finish "arm64_userland: only a new, empty or machine-made output folder is taken"
