#!/usr/bin/env bash
# bench/convert_memory.sh [rows...] : peak memory and seconds of `tn convert -q`
# of a mixed table (a 10-value string column, an f64, an i64 and a
# high-cardinality string) at several sizes, to show that the write path's
# memory does not grow with the file. Default sizes: 10M, 30M and 60M rows.
# With TN_BENCH_TABLE=long_strings, an id and a 1 KiB string in row groups of
# 16,384 rows instead (25 and 400 groups by default: 409,600 and 6,553,600
# rows), where each batch of strings is megabytes.
# The baseline in the same run is DuckDB copying the same file to Parquet.
# Needs a release build (scripts/build.sh release).
#
# Environment: TN (the `tn` to measure, default the release build's),
# TN_BENCH_DATA (a directory that keeps the generated Parquet inputs between
# runs; by default they go to a temporary directory that is removed),
# TN_BENCH_HEAP=1 (also the peak of tn's own heap, from a second run under
# heaptrack, ten times slower: the peak RSS includes what DuckDB's allocator
# holds for the Parquet reading, which heaptrack does not see).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${TN:-}" ]; then
  TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
fi
TARNEL_TARGETS="tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="${TN:-$root/build/release/tarnel-tui/tn}"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-membench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
data="${TN_BENCH_DATA:-$work}"
mkdir -p "$data"
table="${TN_BENCH_TABLE:-mixed}"
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then
  if [ "$table" = long_strings ]; then sizes=(409600 6553600); else sizes=(10000000 30000000 60000000); fi
fi

# Runs a command under /usr/bin/time; prints "seconds peak_kib".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

printf '%-10s %-24s %10s %10s %12s\n' rows what seconds peak_MiB vs_smallest
first_kib=""
for rows in "${sizes[@]}"; do
  input="$data/${table}_$rows.parquet"
  if [ ! -f "$input" ] && [ "$table" = long_strings ]; then
    "$sql" "COPY (SELECT i AS id, repeat(md5(i::VARCHAR), 32) AS s FROM range($rows) t(i))
            TO '$input' (FORMAT parquet, ROW_GROUP_SIZE 16384)"
  elif [ ! -f "$input" ]; then
    "$sql" "COPY (SELECT ['north', 'south', 'east', 'west', 'up', 'down', 'left', 'right', 'in', 'out'][i % 10 + 1]
                           AS direction,
                         i / 7.0 AS ratio,
                         (i * 7919) % 1000003 AS code,
                         'item-' || (i % 100000) AS item
                  FROM range($rows) t(i)) TO '$input' (FORMAT parquet)"
  fi
  read -r d_sec d_kib < <(measure "$sql" "COPY (FROM read_parquet('$input')) TO '$work/copy.parquet' (FORMAT parquet)")
  cp "$input" "$work/in.parquet"
  read -r t_sec t_kib < <(measure "$tn" convert -q "$work/in.parquet")
  if [ "${TN_BENCH_HEAP:-0}" = 1 ]; then
    heaptrack -o "$work/heap" "$tn" convert -q "$work/in.parquet" >/dev/null 2>&1
    heap="$(heaptrack_print -f "$work/heap.zst" --print-peaks 0 --print-allocators 0 --print-temporary 0 \
              --print-leaks 0 2>/dev/null | sed -n 's/^peak heap memory consumption: //p')"
    printf '%-10s %-24s %10s %10s %12s\n' "$rows" "tn convert heap peak" "-" "$heap" "-"
    rm -f "$work/heap.zst" "$work/in.tarnel"
  fi
  [ -n "$first_kib" ] || first_kib="$t_kib"
  ratio="$(awk -v a="$t_kib" -v b="$first_kib" 'BEGIN { printf "%.2f", a / b }')"
  printf '%-10s %-24s %10s %10s %12s\n' "$rows" "duckdb COPY to parquet" "$d_sec" "$((d_kib / 1024))" "-"
  printf '%-10s %-24s %10s %10s %12s\n' "$rows" "tn convert -q" "$t_sec" "$((t_kib / 1024))" "$ratio"
  rm -f "$work/copy.parquet" "$work/in.parquet" "$work/in.tarnel"
done
