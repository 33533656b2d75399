#!/usr/bin/env bash
# The whole test suite (CI runs this through .ci/run):
#   1. installs what is missing (scripts/deps.sh),
#   2. build/: RelWithDebInfo build, unit and system tests with CTest,
#   3. build-asan/: the unit tests under AddressSanitizer and UBSan,
#   4. build-fuzz/: every libFuzzer target for FUZZ_SECONDS (scripts/fuzz.sh).
# Every stage runs even when an earlier one failed; the exit status is
# non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

: "${HOME:=$(getent passwd "$(id -u)" | cut -d: -f6)}"
export HOME
JOBS=8

scripts/deps.sh || { echo "test: installing dependencies failed" >&2; exit 1; }

results=()
failed=0
suite_start=$SECONDS
stage() {  # stage NAME COMMAND...
  local name=$1 t0=$SECONDS
  shift
  echo
  echo "===== $name"
  if "$@"; then
    results+=("passed  $name ($((SECONDS - t0)) s)")
  else
    results+=("FAILED  $name ($((SECONDS - t0)) s)")
    failed=1
  fi
}

main_suite() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build build -j"$JOBS" &&
  ctest --test-dir build --output-on-failure -j"$JOBS"
}

sanitized_units() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_SANITIZE=ON &&
  cmake --build build-asan -j"$JOBS" &&
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j"$JOBS"
}

stage "build, unit and system tests" main_suite
stage "unit tests under ASan/UBSan" sanitized_units
stage "fuzz runs" scripts/fuzz.sh

echo
echo "===== summary ($((SECONDS - suite_start)) s)"
printf '%s\n' "${results[@]}"
exit "$failed"
