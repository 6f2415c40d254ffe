#!/usr/bin/env bash
# scripts/tsan.sh [gtest args] : builds the runtime's, the scan's and the
# layout readers' tests with ThreadSanitizer (build/tsan; no DuckDB, whose
# library is not instrumented) and runs each binary, shuffled, repeated
# TARNEL_TSAN_REPEAT times (default 3). Any report fails the script; the logs
# stay in build/tsan/logs/. Not part of CI: the instrumented build is slow,
# and its fastlanes kernels alone take minutes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
duckdb_dir="$("$root/scripts/setup.sh")"
. "$root/scripts/ccache_env.sh"
build="$root/build/tsan"
binaries=(tarnel-io/tarnel-io-tests tarnel-scan/tarnel-scan-tests tarnel-layout/tarnel-layout-tests)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DTARNEL_DUCKDB_DIR="$duckdb_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DTARNEL_BUILD_BENCH=OFF -DTARNEL_SHARED_LIBS=ON >/dev/null
fi
targets=()
for b in "${binaries[@]}"; do targets+=("$(basename "$b")"); done
cmake --build "$build" --parallel "${TARNEL_JOBS:-$(nproc)}" --target "${targets[@]}"
mkdir -p "$build/logs" "$build/tmp"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=0 report_signal_unsafe=0 history_size=4}"
failed=0
for b in "${binaries[@]}"; do
  log="$build/logs/$(basename "$b").log"
  status=0
  TARNEL_TEST_TMPDIR="$build/tmp" "$build/$b" --gtest_death_test_style=threadsafe --gtest_shuffle \
    --gtest_repeat="${TARNEL_TSAN_REPEAT:-3}" "$@" >"$log" 2>&1 || status=$?
  reports=$(grep -c 'WARNING: ThreadSanitizer' "$log" || true)
  echo "$(basename "$b"): exit $status, $reports reports ($log)"
  if [ "$status" != 0 ] || [ "$reports" != 0 ]; then failed=1; fi
done
exit "$failed"
