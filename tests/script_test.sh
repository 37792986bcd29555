# shellcheck shell=bash
# What the tests of the scripts share; sourced, never run. Sets $tmp, a folder of the
# test's own removed at the end; fail MESSAGE reports a failure and goes on; finish SUMMARY
# ends the test: status 1 after any failure, otherwise SUMMARY and status 0.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
finish() {
    [ "$failures" -eq 0 ] || exit 1
    echo "$1"
}
