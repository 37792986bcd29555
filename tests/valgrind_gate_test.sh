#!/usr/bin/env bash
# The valgrind gate's launcher line where the paths hold blanks, as a checkout's may: the
# launcher splits WORKBENCH_LAUNCHER on blanks, and the gate's paths must survive that.
# The gate runs adc_reader under memcheck with its log in a folder whose path holds a
# blank; it passes, and the log is there.
#
#   valgrind_gate_test.sh GATES
set -euo pipefail
gates=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
out="$tmp/check out/valgrind logs"
status=0
GATES_VALGRIND_OUT=$out GATES_VALGRIND_PROGRAMS="adc_reader 3" "$gates" valgrind || status=$?
if [ "$status" -ne 0 ]; then
    echo "FAILED: the gate ended with status $status" >&2
    exit 1
fi
if ! grep -q 'ERROR SUMMARY: 0 errors' "$out/adc_reader.log"; then
    echo "FAILED: no memcheck summary in '$out/adc_reader.log'" >&2
    exit 1
fi
echo "valgrind gate: memcheck's log where the path holds blanks"
