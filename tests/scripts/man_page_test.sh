#!/usr/bin/env bash
# Checks the installed form of each manual page (PAGE.SECTION.gz): groff renders it, tables
# included, without one warning, both as man shows it on a terminal and on a typesetter;
# every line fits a terminal of 72 columns; its NAME line is what whatis reads; it holds
# the lines its program prints, byte for byte, which the built program itself must hold
# too, so that neither can change alone; and it speaks of the board, where it is
# installed: it names no file of the workbench's source tree (a path into one of its
# folders, a page of docs/, HACKING.md), and the source tree's commands on a PC
# (./workbench, sim_board_run) only in a paragraph that says "on a PC".
#
#   man_page_test.sh TEXTS MAN_DIR PAGE.SECTION=PROGRAM_FILE...
#                               TEXTS: the build's table of the programs' texts, the
#                               texts.sh that it makes of tests/support/texts.txt
set -uo pipefail
# Characters, as a terminal shows them, for the widths of the rendered lines.
export LC_ALL=C.UTF-8

if [ $# -lt 3 ]; then
    echo "usage: $0 TEXTS MAN_DIR PAGE.SECTION=PROGRAM_FILE..." >&2
    exit 2
fi
# The programs' texts (text NAME ARG...).
# shellcheck source=/dev/null
. "$1" || exit 2
shift

# The source tree's folders, whose paths exist only in a clone.
source_tree="$(dirname "$0")/../.."
tree_folders=$(find "$source_tree" -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf '%f\n' | sort |
    paste -sd '|')

spi_errors="spi_open_failed spi_mode_failed spi_bits_failed spi_speed_failed spi_transfer_failed
    spi_output_failed"

# The texts each program writes, by their names.
key_texts() {
    case "$1" in
    adc_reader) echo "reading_prefix $spi_errors" ;;
    spi_sender) echo "sent_prefix $spi_errors" ;;
    led_blink) echo "blink_start blink_set_up blink_setup_failed line_output_failed" ;;
    thread_ticker) echo "hello_world half_sec thread_failed main_finished line_output_failed" ;;
    poll_ticker) echo "hello_world half_sec line_output_failed" ;;
    module_1_object) ;;
    *) return 1 ;;
    esac
}

# The lines each program writes (its texts), or the names it exports (module_1_object), as
# its page must show them; fails for a page of no program here, or a text that cannot be
# had.
key_lines() {
    local names name
    names=$(key_texts "$1") || return 1
    for name in $names; do
        text "$name" || return 1
        echo
    done
    [ "$1" != module_1_object ] || printf '%s\n' "Module_1" "_Z8Module_1v"
}

man_dir=$1
shift

status=0
fail() {
    echo "man_page_test: $*" >&2
    status=1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for page_and_file in "$@"; do
    name=${page_and_file%%=*}
    program=${page_and_file#*=}
    page=${name%.*}
    section=${name##*.}
    gz=$man_dir/$name.gz
    if [ ! -f "$gz" ]; then
        fail "$gz: no such page"
        continue
    fi
    if ! lines=$(key_lines "$page"); then
        fail "$page: no key lines known for this page"
        continue
    fi
    echo "man_page_test: $gz"
    zcat "$gz" >"$work/roff" || { fail "$gz: not a gzip file"; continue; }

    # man's own preprocessing (preconv, for pages in UTF-8 as pandoc 3 writes them, and tbl)
    # and formatting, at man's width and on PostScript.
    for device in utf8 ps; do
        groff -k -t -ww -z -man -T"$device" "$work/roff" 2>"$work/warnings"
        if [ -s "$work/warnings" ]; then
            fail "$name: groff -T$device warns:"
            cat "$work/warnings" >&2
        fi
    done

    # Paged as man pages a terminal from 72 columns up (and as lintian renders them, 120
    # columns wide): man sets lines of 39/40 of the terminal's width, 70 on 72 columns. tbl
    # warns of a table wider than the line, and of a text block that a page break would
    # cut, at some line lengths and not others.
    for length in $(seq 70 160); do
        groff -k -t -ww -z -man -Tutf8 -rLL="${length}n" "$work/roff" 2>"$work/warnings"
        if [ -s "$work/warnings" ]; then
            fail "$name: groff -Tutf8 with lines of $length columns warns:"
            cat "$work/warnings" >&2
            break
        fi
    done

    # Every line fits a terminal of 72 columns, as man renders the page there (lines of 70
    # columns): groff neither fills nor warns of text that it takes as it is, such as a
    # line of code, which would run past the edge. Counted in characters, not bytes.
    groff -k -t -man -Tutf8 -rLL=70n -rLT=70n -P-cbou "$work/roff" >"$work/narrow" 2>/dev/null
    while IFS= read -r rendered; do
        if [ "${#rendered}" -gt 72 ]; then
            fail "$name: a line of ${#rendered} columns on a terminal of 72: $rendered"
        fi
    done <"$work/narrow"

    # Plain text, one paragraph a line, so that a line of the program stays whole; a run of
    # blanks that adjusting a long paragraph made is one blank again.
    groff -k -t -man -Tutf8 -rLL=400n -P-cbou "$work/roff" 2>/dev/null | tr -s ' ' >"$work/text"
    head -n 1 "$work/text" | grep -q "^$page($section) " ||
        fail "$name: the header does not name $page($section)"
    grep -A 1 '^NAME$' "$work/text" | grep -q "^ *$page - [^ ]" ||
        fail "$name: the NAME section does not read '$page - ...'"

    # Paths are matched where they begin a word: /usr/lib/workbench is the board's own.
    while IFS= read -r line; do
        fail "$name: a path of the workbench's source tree: $line"
    done < <(grep -E "(^|[^/[:alnum:]_.-])($tree_folders)/" "$work/text")
    while IFS= read -r line; do
        fail "$name: a page of the workbench's source tree: $line"
    done < <(grep -E '[[:alnum:]_]\.md\b' "$work/text")
    while IFS= read -r line; do
        fail "$name: the source tree's command, not said to be on a PC: $line"
    done < <(grep -E '\./workbench|sim_board_run' "$work/text" | grep -v 'on a PC')

    while IFS= read -r line; do
        grep -qF -- "$line" "$work/text" ||
            fail "$name: the page lacks '$line' (the programs' texts: tests/support/texts.txt)"
        grep -aqF -- "$line" "$program" ||
            fail "$program no longer holds '$line' (the programs' texts: tests/support/texts.txt)"
    done <<<"$lines"
done
exit $status
