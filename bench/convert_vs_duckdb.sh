#!/usr/bin/env bash
# bench/convert_vs_duckdb.sh [rows...] : times `tn convert -q` of a Parquet
# file against DuckDB copying the same file to Parquet with zstd, in one run, with the
# peak memory of each. Default sizes: 1M and 10M rows of integers, doubles,
# strings and timestamps. Needs a release build (scripts/build.sh release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)

# Runs a command under /usr/bin/time; prints "seconds peak_kib".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

printf '%-10s %-28s %10s %14s\n' rows what seconds peak_MiB
for rows in "${sizes[@]}"; do
  input="$work/data_$rows.parquet"
  "$sql" "COPY (SELECT i AS id, (i * 7919) % 1000003 AS code, i / 3.0 AS ratio,
                       'name-' || (i % 50000) AS name,
                       TIMESTAMP '2020-01-01' + to_seconds(i) AS ts
                FROM range($rows) t(i)) TO '$input' (FORMAT parquet)"
  read -r d_sec d_kib < <(measure "$sql" "COPY (FROM read_parquet('$input')) TO '$work/copy.parquet' (FORMAT parquet, COMPRESSION zstd)")
  read -r t_sec t_kib < <(measure "$tn" convert -q "$input")
  printf '%-10s %-28s %10s %14s\n' "$rows" "duckdb COPY to parquet zstd" "$d_sec" "$((d_kib / 1024))"
  printf '%-10s %-28s %10s %14s\n' "$rows" "tn convert -q" "$t_sec" "$((t_kib / 1024))"
  rm -f "$work/copy.parquet" "$work/data_$rows.tarnel" "$input"
done
