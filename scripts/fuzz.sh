#!/usr/bin/env bash
# scripts/fuzz.sh [seconds] : builds the libFuzzer harnesses with clang 14
# (build/fuzz, AddressSanitizer and UndefinedBehaviorSanitizer), writes their
# seed corpora from the test suite's arrays, and runs every harness for
# `seconds` (default 60) at once, each over its seeds and its own corpus.
#
# Every run starts with every seed and input already in the corpus, then
# tries new inputs until the time is up. A crash, leak, sanitizer report,
# hang (an input taking over 30 s) or allocation beyond the limit (by default
# 512 MB in one allocation, 2 GB in all) fails the script; the input is kept
# in build/fuzz/artifacts/<target>/ and the log in build/fuzz/logs/.
#
#   TARNEL_FUZZ_FRESH=1       corpora start from the seeds only (CI)
#   TARNEL_FUZZ_PARALLEL=n    at most n harnesses at a time (default: all)
#   TARNEL_FUZZ_TARGETS="a b" only these harnesses
#   TARNEL_JOBS=n             compile jobs
#   TARNEL_FUZZ_BUILD_ONLY=1  build the harnesses, run nothing
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" >/dev/null
. "$root/scripts/ccache_env.sh"

build="$root/build/fuzz"
all_targets=(file_scan array_message row_fetch pco_decode fsst_decode)
read -r -a targets <<<"${TARNEL_FUZZ_TARGETS:-${all_targets[*]}}"
# The clang build is as quiet as the GCC one, but warnings are GCC's to judge
# (the CI build treats them as errors), so clang's never fail this build.
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNEL_FUZZ=ON -DTARNEL_BUILD_TESTS=OFF -DTARNEL_BUILD_BENCH=OFF -DTARNEL_WERROR=OFF >/dev/null
fi
cmake --build "$build" --parallel "${TARNEL_JOBS:-$(nproc)}" --target tarnel-fuzz-seeds \
  "${targets[@]/#/fuzz_}"
if [ "${TARNEL_FUZZ_BUILD_ONLY:-0}" = 1 ]; then exit 0; fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
rm -rf "$build/seeds" "$build/logs"
mkdir -p "$build/logs"
"$build/fuzz/tarnel-fuzz-seeds" "$build/seeds" 2>"$build/logs/seeds.log" || {
  cat "$build/logs/seeds.log" >&2
  exit 1
}
corpora="$build/corpus"
if [ "${TARNEL_FUZZ_FRESH:-0}" = 1 ]; then
  corpora="$build/fresh-corpus"
  rm -rf "$corpora"
fi

run_one() {  # <target>
  local t="$1"
  mkdir -p "$corpora/$t" "$build/artifacts/$t"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=512 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" "$corpora/$t" "$build/seeds/$t" \
    >"$build/logs/$t.log" 2>&1 && echo 0 >"$build/logs/$t.status" || echo $? >"$build/logs/$t.status"
}

parallel="${TARNEL_FUZZ_PARALLEL:-${#targets[@]}}"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$t" &
done
wait

failed=0
for t in "${targets[@]}"; do
  status=$(cat "$build/logs/$t.status")
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$t.log" | grep -o '[0-9]*$' || true)
  corpus=$(find "$corpora/$t" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    printf '%-14s ok      %12s runs in %ss, corpus %s\n' "$t" "${runs:-?}" "$seconds" "$corpus"
  else
    failed=1
    printf '%-14s FAILED  (status %s) log %s\n' "$t" "$status" "$build/logs/$t.log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)|runtime error|fuzz target:' \
      "$build/logs/$t.log" | head -n 12 | sed 's/^/    /'
  fi
done
exit "$failed"
