#!/usr/bin/env bash
# scripts/test.sh [ctest args] : sets up what is missing, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests.
#
# Without arguments it runs everything CI checks: the whole test suite,
# clang-tidy over our sources (scripts/tidy.sh), the coroutine check
# (scripts/check_coroutines.sh), the release build and the whole test suite
# again in it (a fault only the optimized build shows, such as a race that
# the sanitizers' slower code hides, must not pass), and the fuzzing harnesses
# (scripts/fuzz.sh) over their seeds and a few seconds of new inputs each
# (TARNEL_FUZZ_SECONDS, default 10; 0 skips them). A
# build directory configured here for the first time treats warnings as
# errors (TARNEL_WERROR=OFF in the environment switches that off). With
# arguments only the tests they select run, e.g.
#   scripts/test.sh -R '^tarnel-buffer\.'
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TARNEL_WERROR="${TARNEL_WERROR:-ON}"
"$root/scripts/build.sh" asan
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
(cd "$root/build/asan" && ctest --output-on-failure -j "$(nproc)" "$@")
if [ $# -eq 0 ]; then
  "$root/scripts/tidy.sh" "$root/build/asan"
  "$root/scripts/check_coroutines.sh"
  "$root/scripts/build.sh" release
  (cd "$root/build/release" && ctest --output-on-failure -j "$(nproc)")
  if [ "${TARNEL_FUZZ_SECONDS:-10}" != 0 ]; then
    TARNEL_FUZZ_FRESH=1 "$root/scripts/fuzz.sh" "${TARNEL_FUZZ_SECONDS:-10}"
  fi
fi
