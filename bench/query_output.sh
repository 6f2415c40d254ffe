#!/usr/bin/env bash
# bench/query_output.sh [BEFORE_TN] : `tn query` of a large result, its JSON
# written to a file, against DuckDB writing the same rows as JSON
# (`COPY (…) TO 'x.json' (FORMAT json)`, one line a row) from the Parquet
# file the Tarnel file was converted from. Whole processes: wall seconds,
# processor seconds (user + system) and peak memory (the largest resident
# set), each the median of TN_BENCH_RUNS (3) runs, the sides alternating.
#
# Shapes: `SELECT * … LIMIT` TN_OUTPUT_ROWS (1,000,000) rows of a flights
# table (testing/data/flights_table.sql) of TN_OUTPUT_FILE_ROWS (3,000,000)
# rows; the same of TN_OUTPUT_BIG_ROWS (10,000,000) rows, the whole of a file
# of that many, to show the output's memory flat in the rows (beyond what
# DuckDB's collected result holds); `SELECT *` and half the columns of
# TN_OUTPUT_WIDTH (6,000) integer columns by TN_OUTPUT_WIDE_ROWS (2,000)
# rows. BEFORE_TN (an earlier build, the main before a change) adds its
# lines; it runs no result above TN_OUTPUT_BEFORE_MAX_ROWS (3,000,000) rows,
# since it held about a gigabyte of memory per million rows.
# TN_BENCH_DATA names a directory that keeps the generated inputs.
# Needs nothing but a checkout: it builds what it runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
before="${1:-}"
if [ -n "$before" ]; then before="$(cd "$(dirname "$before")" && pwd)/$(basename "$before")"; fi
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-query-output.XXXXXX")"
trap 'rm -rf "$work"' EXIT
data="${TN_BENCH_DATA:-$work/data}"
mkdir -p "$data"
runs="${TN_BENCH_RUNS:-3}"
out_rows="${TN_OUTPUT_ROWS:-1000000}"
file_rows="${TN_OUTPUT_FILE_ROWS:-3000000}"
big_rows="${TN_OUTPUT_BIG_ROWS:-10000000}"
width="${TN_OUTPUT_WIDTH:-6000}"
wide_rows="${TN_OUTPUT_WIDE_ROWS:-2000}"
before_max="${TN_OUTPUT_BEFORE_MAX_ROWS:-3000000}"
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
# shellcheck source=bench/shapes.sh
. "$root/bench/shapes.sh"

# The flights table of `$1` rows as Parquet and as the Tarnel file converted from it.
flights_files() {
  local dir="$data/flights-$1"
  mkdir -p "$dir"
  if [ ! -f "$dir/data.parquet" ]; then
    "$sql" "COPY ($(table_sql flights "$1")) TO '$dir/data.parquet' (FORMAT parquet, COMPRESSION zstd)" >/dev/null
  fi
  [ -f "$dir/data.tarnel" ] || "$tn" convert -q "$dir/data.parquet"
  echo "$dir"
}
wide_files() {
  local dir="$data/wide-int$width-$wide_rows"
  mkdir -p "$dir"
  [ -f "$dir/data.parquet" ] || wide_parquet int "$width" "$wide_rows" "$dir/data.parquet"
  [ -f "$dir/data.tarnel" ] || "$tn" convert -q "$dir/data.parquet"
  echo "$dir"
}

# One run of the command after `$1` (a side's name): appends "wall processor
# peak-KiB output-bytes" to $work/runs.$1. Its output goes to $work/out.json,
# or the command writes it there itself.
run_side() {
  local side="$1"
  shift
  rm -f "$work/out.json"
  if ! /usr/bin/time -f "%e %U %S %M" -o "$work/usage" "$@" >"$work/stdout" 2>"$work/err"; then
    echo "$side failed: $(head -c 300 "$work/err")" >&2
    echo "fail" >>"$work/runs.$side"
    return
  fi
  [ -s "$work/out.json" ] || mv "$work/stdout" "$work/out.json"
  awk -v bytes="$(stat -c %s "$work/out.json")" 'END { printf "%s %.2f %s %s\n", $1, $2 + $3, $4, bytes }' \
    "$work/usage" >>"$work/runs.$side"
}

# The line of `side` in shape `label`: the medians of its runs, and its
# wall and processor times and memory over DuckDB's.
side_line() {
  local label="$1" side="$2" wall cpu peak bytes
  if grep -q fail "$work/runs.$side"; then
    printf '%-44s %-12s %s\n' "$label" "$side" failed
    return
  fi
  wall=$(awk '{ print $1 }' "$work/runs.$side" | median)
  cpu=$(awk '{ print $2 }' "$work/runs.$side" | median)
  peak=$(awk '{ print $3 }' "$work/runs.$side" | median)
  bytes=$(awk '{ print $4 }' "$work/runs.$side" | head -1)
  if [ "$side" = duckdb ]; then echo "$wall $cpu $peak" >"$work/duckdb"; fi
  local dwall dcpu dpeak
  read -r dwall dcpu dpeak <"$work/duckdb"
  printf '%-44s %-12s %8.2f %8.2f %9.0f %9.1f %6s %6s %6s\n' "$label" "$side" "$wall" "$cpu" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" \
    "$(ratio "$wall" "$dwall")" "$(ratio "$cpu" "$dcpu")" "$(ratio "$peak" "$dpeak")"
}

# Shape `$1` of `$2` result rows: the statement `$4` (`… FROM data …`) over
# the Tarnel file of folder `$3` by tn, over its Parquet file by DuckDB.
shape() {
  local label="$1" rows="$2" dir="$3" statement="$4"
  local parquet="FROM read_parquet('$dir/data.parquet')"
  local copied="${statement/FROM data/$parquet}"
  local sides=(duckdb tn) side run
  if [ -n "$before" ] && ((rows <= before_max)); then sides+=(before); fi
  for side in "${sides[@]}"; do : >"$work/runs.$side"; done
  for ((run = 0; run < runs; run++)); do
    for side in "${sides[@]}"; do
      case "$side" in
        duckdb) run_side duckdb "$sql" "COPY ($copied) TO '$work/out.json' (FORMAT json)" ;;
        tn) run_side tn "$tn" query "$dir/data.tarnel" -s "$statement" ;;
        before) run_side before "$before" query "$dir/data.tarnel" -s "$statement" ;;
      esac
    done
    sides=("${sides[@]:1}" "${sides[0]}")  # each side takes its turn first
  done
  for side in duckdb tn before; do
    if [ -s "$work/runs.$side" ]; then side_line "$label" "$side"; fi
    rm -f "$work/runs.$side"
  done
  if [ -n "$before" ] && ((rows > before_max)); then printf '%-44s %-12s %s\n' "$label" before "not run"; fi
}

echo "== tn query's JSON to a file against DuckDB's COPY to JSON; medians of $runs alternating runs"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
printf '%-44s %-12s %8s %8s %9s %9s %6s %6s %6s\n' shape side "wall s" "cpu s" "peak MiB" "out MB" \
  "wall/d" "cpu/d" "mem/d"
dir=$(flights_files "$file_rows")
shape "SELECT * LIMIT $out_rows of $file_rows rows" "$out_rows" "$dir" "SELECT * FROM data LIMIT $out_rows"
dir=$(flights_files "$big_rows")
shape "SELECT * LIMIT $big_rows of $big_rows rows" "$big_rows" "$dir" "SELECT * FROM data LIMIT $big_rows"
dir=$(wide_files)
half=$(seq 0 2 $((width - 1)) | sed 's/^/c/' | paste -sd, | sed 's/,/, /g')
shape "SELECT * of $width int columns x $wide_rows" "$wide_rows" "$dir" "SELECT * FROM data"
shape "half of $width int columns x $wide_rows" "$wide_rows" "$dir" "SELECT $half FROM data"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
