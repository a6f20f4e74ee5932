#!/usr/bin/env bash
# Runs every test of a build folder (inside the display and D-Bus session the Makefile gives it).
# Unit and widget tests run once each (and each program once whole, with all its tests in one
# process): a failure there is a fault, never bad luck. End-to-end tests start
# real processes and X servers, so one that fails is run once more, and the summary says so.
# Usage: run-tests.sh BUILD_DIR JOBS [ctest arguments...]
set -u
build="$1"
jobs="$2"
shift 2
cd "$build" || exit 2
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# "N% tests passed, F tests failed out of T" of a ctest log, as "T F" (0 0 when none ran).
counts() {
    sed -n 's/.*tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\2 \1/p' "$1" | tail -n 1 | grep . || echo "0 0"
}

ctest --output-on-failure -j "$jobs" -LE e2e "$@" 2>&1 | tee "$logs/main.log"
read -r main_total main_failed < <(counts "$logs/main.log")

ctest --output-on-failure -j "$jobs" -L e2e "$@" 2>&1 | tee "$logs/e2e.log"
read -r e2e_total e2e_failed < <(counts "$logs/e2e.log")

retry_note=""
if [ "$e2e_failed" -gt 0 ]; then
    failed_names="$(cut -d: -f2 Testing/Temporary/LastTestsFailed.log 2>/dev/null | tr '\n' ' ')"
    echo "== Running the failed end-to-end tests once more: $failed_names"
    ctest --output-on-failure -j "$jobs" -L e2e --rerun-failed "$@" 2>&1 | tee "$logs/retry.log"
    read -r _ still_failed < <(counts "$logs/retry.log")
    retry_note="Retried end-to-end tests after a first failure: ${failed_names}($((e2e_failed - still_failed)) passed on the retry, ${still_failed} failed again)"
    e2e_failed="$still_failed"
fi

total=$((main_total + e2e_total))
failed=$((main_failed + e2e_failed))
echo
[ -n "$retry_note" ] && echo "$retry_note"
echo "Tests: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$total" -gt 0 ]
