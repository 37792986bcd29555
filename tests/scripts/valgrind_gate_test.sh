#!/usr/bin/env bash
# The valgrind gate's launcher line where the paths hold blanks, as a checkout's may: the
# launcher splits WORKBENCH_LAUNCHER on blanks, and the gate's paths must survive that.
# The gate runs adc_reader under memcheck with its log in a folder whose path holds a
# blank; it passes, and the log is there.
#
#   valgrind_gate_test.sh GATES
# shellcheck source=tests/scripts/script_test.sh
source "$(dirname "$0")/script_test.sh"
gates=$1
out="$tmp/check out/valgrind logs"
status=0
GATES_VALGRIND_OUT=$out GATES_VALGRIND_PROGRAMS="adc_reader 3" "$gates" valgrind || status=$?
[ "$status" -eq 0 ] || fail "the gate ended with status $status"
grep -q 'ERROR SUMMARY: 0 errors' "$out/adc_reader.log" || fail "no memcheck summary in '$out/adc_reader.log'"
finish "valgrind gate: memcheck's log where the path holds blanks"
