#!/usr/bin/env bash
# scripts/build.sh <release|asan> : configures (once) and builds into build/<kind>.
set -euo pipefail
kind="${1:-release}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
duckdb_dir="$("$root/scripts/setup.sh")"
. "$root/scripts/ccache_env.sh"
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DTARNEL_SANITIZE=OFF) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DTARNEL_SANITIZE=ON -DTARNEL_BUILD_BENCH=OFF -DTARNEL_SHARED_LIBS=ON) ;;
  *) echo "usage: $0 <release|asan>" >&2; exit 2 ;;
esac
build="$root/build/$kind"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DTARNEL_DUCKDB_DIR="$duckdb_dir" \
    -DTARNEL_WERROR="${TARNEL_WERROR:-OFF}" "${flags[@]}" >/dev/null
fi
cmake --build "$build" --parallel "${TARNEL_JOBS:-$(nproc)}" ${TARNEL_TARGETS:+--target $TARNEL_TARGETS}
