#!/usr/bin/env bash
# scripts/test.sh [ctest args] : sets up what is missing, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests.
#
# Without arguments it runs everything CI checks: the documentation check
# (scripts/check_docs.sh), the whole test suite,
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
#
# The stages overlap: a test run leaves processors idle (its slowest tests
# at the end, every process's start), so while one runs the next build goes
# on beside it at a lower priority, and clang-tidy runs beside the sanitizer
# build. Each stage beside the main one writes its output to
# build/ci-logs/<stage>.log, shown when it fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TARNEL_WERROR="${TARNEL_WERROR:-ON}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
jobs="$(nproc)"

if [ $# -gt 0 ]; then
  "$root/scripts/build.sh" asan
  (cd "$root/build/asan" && ctest --output-on-failure -j "$jobs" "$@")
  exit 0
fi

# The documentation's links, paths and names first: it takes a moment, and a
# renamed file or function should fail before the builds start.
"$root/scripts/check_docs.sh"

# Anything missing is installed once, before two stages could try at once.
"$root/scripts/setup.sh" >/dev/null
logs="$root/build/ci-logs"
rm -rf "$logs"
mkdir -p "$logs"

# Each stage beside the main one runs in its own process group, so that it
# can be stopped whole (with its compilers) if the run ends early.
set -m
declare -A beside=()
stop_beside() {
  for pid in "${beside[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
}
trap stop_beside EXIT
start_beside() {  # <stage> <jobs> <command...>
  local stage="$1" stage_jobs="$2"
  shift 2
  TARNEL_JOBS="$stage_jobs" nice -n 10 "$@" >"$logs/$stage.log" 2>&1 &
  beside[$stage]=$!
}
finish_beside() {  # <stage>
  local stage="$1" status=0
  wait "${beside[$stage]}" || status=$?
  unset "beside[$stage]"
  if [ "$status" -ne 0 ]; then
    echo "== $stage failed (status $status); its log, $logs/$stage.log, ends:" >&2
    tail -n 100 "$logs/$stage.log" >&2
    exit 1
  fi
  tail -n 1 "$logs/$stage.log"
}

# clang-tidy needs only the sanitizer build's compile commands and generated
# headers.
TARNEL_TARGETS=tarnel_flatbuffers_generated "$root/scripts/build.sh" asan >/dev/null
# Beside a compiler at full width, tidy takes half the processors' jobs: two
# stages of compilers at full width could outgrow the memory of a machine
# without swap. The builds beside a test run, which is short, take them all.
start_beside tidy "$(((jobs + 1) / 2))" bash -c '"$1/scripts/tidy.sh" "$1/build/asan" && "$1/scripts/check_coroutines.sh"' _ "$root"
"$root/scripts/build.sh" asan

start_beside release-build "$jobs" "$root/scripts/build.sh" release
(cd "$root/build/asan" && ctest --output-on-failure -j "$jobs")
finish_beside release-build

fuzz_seconds="${TARNEL_FUZZ_SECONDS:-10}"
if [ "$fuzz_seconds" != 0 ]; then
  start_beside fuzz-build "$jobs" env TARNEL_FUZZ_BUILD_ONLY=1 "$root/scripts/fuzz.sh"
fi
(cd "$root/build/release" && ctest --output-on-failure -j "$jobs")
if [ "$fuzz_seconds" != 0 ]; then
  finish_beside fuzz-build
  TARNEL_FUZZ_FRESH=1 "$root/scripts/fuzz.sh" "$fuzz_seconds"
fi
finish_beside tidy
