# shellcheck shell=bash
# What the tests of the scripts share; sourced, never run. Sets $tmp, a folder of the
# test's own removed at the end; fail MESSAGE reports a failure and goes on; finish SUMMARY
# ends the test: status 1 after any failure, otherwise SUMMARY and status 0; gone PID
# waits until the process PID has ended (10 s at most; then it is killed, and gone fails);
# await FILE [TEXT] waits until FILE holds TEXT, or anything (30 s at most).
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
# A stopped process is gone at once: 10 s is generous.
gone() {
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$1"
    return 1
}
# Generous, for a loaded machine: what is awaited comes within a second.
await() {
    for _ in $(seq 300); do
        ! grep -qF -- "${2:-}" "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}
