#!/usr/bin/env bash
# Installs what is missing, builds the tool with its tests and runs them all:
# once as built for use, then once more under AddressSanitizer with
# UndefinedBehaviorSanitizer (build-asan) and once under ThreadSanitizer
# (build-tsan), and last a fixed run of each fuzz target, which tries the
# same inputs every time. Any sanitizer report or fuzzer finding fails the
# script.
set -euo pipefail
cd "$(dirname "$0")"
source ./deps.sh
melquin_install "${melquin_packages[@]}" "${melquin_test_packages[@]}"
jobs="$(nproc)"

# Runs a stage and says how long it took.
stage() {
  local name="$1" start="$SECONDS"
  shift
  "$@"
  echo "== stage ${name}: $((SECONDS - start)) s"
}

plain_suite() {
  cmake -S . -B build -DMELQUIN_TESTS=ON
  cmake --build build -j"$jobs"
  ctest --test-dir build --output-on-failure -j"$jobs"
}

# The whole suite in a build of its own with one sanitizer. The programs
# carry their settings (sanitizers/defaults.cpp: a report ends the process
# with a failure); here every report also goes to a file of its own in
# <build>/sanitizer-reports, so that one from a child process whose exit code
# a test does not look at still fails the stage.
sanitized_suite() {
  local sanitizer="$1" dir="$2"
  local reports="$PWD/$dir/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  local log="log_path=$reports/report"
  local status=0
  (
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}$log"
    export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}$log"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}$log"
    export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}$log"
    # Chained: errexit does not act on the left of "||".
    cmake -S . -B "$dir" -DMELQUIN_TESTS=ON -DMELQUIN_SANITIZE="$sanitizer" &&
      cmake --build "$dir" -j"$jobs" &&
      ctest --test-dir "$dir" --output-on-failure -j"$jobs"
  ) || status=$?
  local report
  for report in "$reports"/*; do
    [ -e "$report" ] || continue
    echo "---- ${sanitizer} sanitizer report ${report##*/}:"
    cat "$report"
    status=1
  done
  return "$status"
}

stage plain plain_suite
stage address sanitized_suite address build-asan
stage thread sanitized_suite thread build-tsan
stage fuzz tests/fuzz/run.sh fixed
