#!/usr/bin/env bash
# bench/scan_at_scale.sh : filtered scans of TN_BENCH_ROWS (default 30000000)
# flights rows (testing/data/flights_table.sql: integers, a low-cardinality
# string, a double, a timestamp), tn over Tarnel against DuckDB over Parquet
# (zstd) and over its own storage (a .duckdb file attached read-only), the
# three alternating in one run, medians of TN_BENCH_RUNS (default 5).
#
# Filters: `distance >= q` (integer) and `origin >= q` (string), q the
# quantile keeping 0.01% to 100% (ties may keep more: "kept" says what is
# kept), and `distance IN (1,000 values)`: the rarest distances that keep the
# share, padded with distances no row has. Shapes: `count(*), sum(x)` and an
# aggregate of a few columns. Each side's time in process (`--timer`: tn's open + query,
# DuckDB's statement) and the wall time of its whole process; then the
# context switches (voluntary + involuntary, getrusage of the child).
#
# TN_BENCH_BIN names a directory holding tn, tn-duckdb-sql and
# tn-child-rusage (a build of another checkout); without it this checkout's
# release build is made. TN_BENCH_FILTERS ("distance origin in") picks the
# filters. TN_BENCH_DATA keeps the generated files for the
# next run of the same row count.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${TN_BENCH_BIN:-}"
if [ -z "$bin" ]; then
  TARNEL_TARGETS="tn tn-duckdb-sql tn-child-rusage" "$root/scripts/build.sh" release >/dev/null
  bin="$root/build/release/tarnel-tui"
fi
tn="$bin/tn" sql="$bin/tn-duckdb-sql" rusage="$bin/tn-child-rusage"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-scan-scale.XXXXXX")"
trap 'rm -rf "$work"' EXIT
rows="${TN_BENCH_ROWS:-30000000}"
runs="${TN_BENCH_RUNS:-5}"
dir="${TN_BENCH_DATA:-$work}/flights-$rows"
mkdir -p "$dir"
tarnel="$dir/data.tarnel" parquet="$dir/data.parquet" native="$dir/native.duckdb"
if [ ! -f "$native" ] || [ ! -f "$tarnel" ]; then
  sed "s/{rows}/$rows/" "$root/testing/data/flights_table.sql" | grep -v '^ *--' >"$dir/table.sql"
  "$sql" "COPY ($(cat "$dir/table.sql")) TO '$parquet' (FORMAT parquet, COMPRESSION zstd)"
  rm -f "$native"
  "$sql" "ATTACH '$native' AS native" "CREATE TABLE native.data AS FROM read_parquet('$parquet')"
  "$tn" convert -q "$parquet"
fi

attach="ATTACH '$native' AS native (READ_ONLY)"
rows_of() { "$sql" "$attach" "$@" | tail -n +4 | grep -v '^$'; }
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"

# Runs one side (`$1`: tn, pq or nat) once; appends its in-process time,
# wall time and context switches to $work/<side>.{t,w,c}.
run_side() {
  local side="$1" query="$2" start end from_parquet="FROM read_parquet('$parquet')"
  start=$(date +%s%N)
  case "$side" in
    tn) "$rusage" "$work/usage" "$tn" query "$tarnel" -s "$query" --timer </dev/null 2>"$work/err" >/dev/null
      end=$(date +%s%N); steps open,query <"$work/err" >>"$work/tn.t" ;;
    pq) "$rusage" "$work/usage" "$sql" --timer "${query//FROM data/$from_parquet}" </dev/null \
      >"$work/err" 2>&1; end=$(date +%s%N); steps query <"$work/err" >>"$work/pq.t" ;;
    nat) "$rusage" "$work/usage" "$sql" --timer "$attach" "${query//FROM data/FROM native.data}" </dev/null \
      >"$work/err" 2>&1; end=$(date +%s%N); steps query <"$work/err" >>"$work/nat.t" ;;
  esac
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", (e - s) / 1e9 }' >>"$work/$side.w"
  awk '{ print $4 + $6 }' "$work/usage" >>"$work/$side.c"
}

header() {
  printf '%-9s %-5s %-8s %8s | %7s %7s %7s %6s %6s | %7s %7s %7s %6s %6s | %5s %5s %5s\n' filter shape target kept \
    "tn" "pq" "duck" "tn/pq" "tn/dk" "tn wall" "pq" "duck" "tn/pq" "tn/dk" "cs tn" "pq" "duck"
}
cell() {
  local filter="$1" shape="$2" target="$3" kept="$4" query="$5" side
  rm -f "$work"/*.t "$work"/*.w "$work"/*.c
  for _ in $(seq "$runs"); do for side in tn pq nat; do run_side "$side" "$query"; done; done
  local t p n tw pw nw
  t=$(median <"$work/tn.t") p=$(median <"$work/pq.t") n=$(median <"$work/nat.t")
  tw=$(median <"$work/tn.w") pw=$(median <"$work/pq.w") nw=$(median <"$work/nat.w")
  printf '%-9s %-5s %-8s %8s | %7s %7s %7s %6s %6s | %7s %7s %7s %6s %6s | %5s %5s %5s\n' "$filter" "$shape" \
    "$target" "$kept" "$t" "$p" "$n" "$(ratio "$t" "$p")" "$(ratio "$t" "$n")" "$tw" "$pw" "$nw" \
    "$(ratio "$tw" "$pw")" "$(ratio "$tw" "$nw")" "$(median <"$work/tn.c")" "$(median <"$work/pq.c")" \
    "$(median <"$work/nat.c")"
}
# `count(*), sum(x)` and a few columns' aggregate under a predicate.
both_shapes() {
  local filter="$1" target="$2" predicate="$3" kept
  kept=$(rows_of "SELECT printf('%.4f%%', 100 * count(*) FILTER (WHERE $predicate) / count(*)) FROM native.data" |
    tail -n 1)
  cell "$filter" sum "$target" "$kept" "SELECT count(*), sum(fare) FROM data WHERE $predicate"
  cell "$filter" few "$target" "$kept" \
    "SELECT sum(delay), sum(fare), min(departure), max(destination) FROM data WHERE $predicate"
}

echo "== flights, $rows rows; Tarnel $(stat -c %s "$tarnel") bytes, Parquet $(stat -c %s "$parquet") bytes," \
  "DuckDB $(stat -c %s "$native") bytes; load $(cut -d' ' -f1-3 /proc/loadavg)"
header
targets=(0.01% 0.1% 1% 10% 50% 100%)
shares=(0.0001 0.001 0.01 0.1 0.5 1)
# IN lists of 1,000 distances: the rarest values that keep the share, the
# rest distances within the column's range that no row has.
in_list() {
  rows_of "WITH c AS (SELECT distance, count(*) AS n FROM native.data GROUP BY 1),
    r AS (SELECT distance, sum(n) OVER (ORDER BY n, distance ROWS UNBOUNDED PRECEDING) - n AS before FROM c),
    kept AS (SELECT distance AS v, 0 AS o FROM r WHERE before < $1 * (SELECT count(*) FROM native.data)),
    absent AS (SELECT range AS v, 1 AS o FROM range((SELECT min(distance) FROM c), (SELECT max(distance) FROM c))
      WHERE range NOT IN (SELECT distance FROM c))
    SELECT string_agg(v::VARCHAR, ',') FROM (FROM kept UNION ALL FROM absent ORDER BY o, v LIMIT 1000)" | tail -n 1
}
for filter in ${TN_BENCH_FILTERS:-distance origin in}; do
  case "$filter" in
    distance | origin)
      quote=""
      [ "$filter" = origin ] && quote="'"
      mapfile -t q < <(rows_of \
        "SELECT unnest(quantile_disc($filter, [0.9999, 0.999, 0.99, 0.9, 0.5]) || [min($filter)]) FROM native.data" |
        tail -n 6)
      for i in "${!targets[@]}"; do both_shapes "$filter" "${targets[$i]}" "$filter >= $quote${q[$i]}$quote"; done ;;
    in) for i in "${!targets[@]}"; do both_shapes in-1000 "${targets[$i]}" "distance IN ($(in_list "${shares[$i]}"))"; done ;;
  esac
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
