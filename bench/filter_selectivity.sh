#!/usr/bin/env bash
# bench/filter_selectivity.sh [tn...] : filtered scans at every selectivity,
# against DuckDB over the same rows as Parquet (zstd) and in its own storage.
#
# Two generated tables of TN_BENCH_ROWS rows (default 30000000):
# testing/data/flights_table.sql (flights in the order of their departure:
# `delay` small signed integers, `distance` positive integers, `origin` and
# `destination` about 300 airport codes, `fare` prices) and
# testing/data/realistic_table.sql. For each filtered column and each share
# of rows kept (0.01%, 0.1%, 1%, 5%, 20%, 50%, 100%: `column >= q`, q the
# quantile, so ties may keep more; the "kept" column says what is kept) it
# times `count(*)`, the sum of one other column, and an aggregate of every
# column, in process (`--timer` on both sides: tn's open + query, DuckDB's
# statement), medians of TN_BENCH_RUNS (default 5) runs alternating tn,
# DuckDB over Parquet and DuckDB over its own storage (the rows loaded into
# a DuckDB database, attached read-only). Then a few fixed queries: full
# scans of the integer columns, a top-N, an equality on an airport.
#
# TN_BENCH_TABLES ("flights realistic") picks the tables, TN_BENCH_ONLY an
# extended regular expression the lines' labels ("table column shape
# target") must match. TN_BENCH_FETCH=1 adds what tn's row fetch read.
# TN_BENCH_DATA names a directory that keeps the generated files for the
# next run of the same row count (they are made again when missing).
# Other tn binaries named on the command line (an earlier build, say) are
# timed in the same alternation on the file this checkout's tn wrote; each
# adds a column of its time over DuckDB's over Parquet ("tn2/pq", ...).
# Under each fixed query, the medians of what the kernel counted for each
# side's whole process (getrusage of the child): minor page faults and
# context switches (voluntary and involuntary), which a busy machine moves
# far less than the times.
# Needs nothing but a checkout: it builds what it runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql tn-child-rusage" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
rusage="$root/build/release/tarnel-tui/tn-child-rusage"
others=("$@")
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-selectivity-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
rows="${TN_BENCH_ROWS:-30000000}"
runs="${TN_BENCH_RUNS:-5}"
read -r -a tables <<<"${TN_BENCH_TABLES:-flights realistic}"
only="${TN_BENCH_ONLY:-}"
: >"$work/all"

# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
# shellcheck source=bench/shapes.sh
. "$root/bench/shapes.sh"

# Appends "faults switches" of the last counted command to the file `$1`.
counted() { awk '{ print $2, $4 + $6 }' "$work/usage" >>"$1"; }

# Times `query` (over `FROM data`) on all three sides; prints
# "tn parquet native" medians (then those of the other tn binaries), leaves
# tn's row-fetch line in $work/fetch and the medians of each side's faults
# and switches in $work/counts ("tn parquet native", a pair each).
time_query() {
  local tarnel="$1" parquet="$2" native="$3" query="$4"
  local from_parquet="FROM read_parquet('$parquet')"
  local duck_query="${query//FROM data/$from_parquet}"
  local native_query="${query//FROM data/FROM native.data}"
  rm -f "$work"/t.* "$work"/c.*
  local i
  for _ in $(seq "$runs"); do
    "$rusage" "$work/usage" "$tn" query "$tarnel" -s "$query" --timer </dev/null 2>"$work/err" >/dev/null
    steps open,query <"$work/err" >>"$work/t.tn"
    counted "$work/c.tn"
    for i in "${!others[@]}"; do
      "${others[$i]}" query "$tarnel" -s "$query" --timer </dev/null 2>&1 >/dev/null | steps open,query >>"$work/t.other$i"
    done
    "$rusage" "$work/usage" "$sql" --timer "$duck_query" </dev/null 2>&1 >/dev/null | steps query >>"$work/t.pq"
    counted "$work/c.pq"
    "$rusage" "$work/usage" "$sql" --timer "ATTACH '$native' AS native (READ_ONLY)" "$native_query" </dev/null 2>&1 \
      >/dev/null | steps query >>"$work/t.nat"
    counted "$work/c.nat"
  done
  sed -n 's/^Row fetch: //p' "$work/err" >"$work/fetch"
  local side counts=""
  for side in tn pq nat; do
    counts="$counts $(cut -d' ' -f1 "$work/c.$side" | median) $(cut -d' ' -f2 "$work/c.$side" | median)"
  done
  echo "$counts" >"$work/counts"
  local line
  line="$(median <"$work/t.tn") $(median <"$work/t.pq") $(median <"$work/t.nat")"
  for i in "${!others[@]}"; do line="$line $(median <"$work/t.other$i")"; done
  echo "$line"
}

header() {
  printf '%-10s %-13s %-6s %8s %8s %8s %8s %8s %7s %7s' table column shape target kept "tn s" "pq s" "duck s" \
    "tn/pq" "tn/duck"
  local i
  for i in "${!others[@]}"; do printf ' %7s' "tn$((i + 2))/pq"; done
  echo
}

report() {
  local table="$1" column="$2" shape="$3" target="$4" kept="$5" times="$6"
  local t p n others_times other
  read -r t p n others_times <<<"$times"
  printf '%-10s %-13s %-6s %8s %8s %8s %8s %8s %7s %7s' "$table" "$column" "$shape" "$target" "$kept" "$t" "$p" \
    "$n" "$(ratio "$t" "$p")" "$(ratio "$t" "$n")"
  for other in $others_times; do printf ' %7s' "$(ratio "$other" "$p")"; done
  echo
  if [ "${TN_BENCH_FETCH:-0}" = 1 ] && [ -s "$work/fetch" ]; then echo "    tn row fetch: $(cat "$work/fetch")"; fi
  if [ "$target" = - ]; then
    local tn_faults tn_switches pq_faults pq_switches nat_faults nat_switches
    read -r tn_faults tn_switches pq_faults pq_switches nat_faults nat_switches <"$work/counts"
    printf '    minor faults tn %s pq %s duck %s (tn/pq %s); context switches tn %s pq %s duck %s (tn/pq %s)\n' \
      "$tn_faults" "$pq_faults" "$nat_faults" "$(ratio "$tn_faults" "$pq_faults")" \
      "$tn_switches" "$pq_switches" "$nat_switches" "$(ratio "$tn_switches" "$pq_switches")"
  fi
  echo "$table $column $shape $target $kept $t $p $n" >>"$work/all"
}

bench_table() {
  local table="$1"
  local dir="${TN_BENCH_DATA:-$work}/$table-$rows"
  mkdir -p "$dir"
  if [ ! -f "$dir/native.duckdb" ]; then
    table_sql "$table" "$rows" >"$dir/table.sql"
    "$sql" "COPY ($(cat "$dir/table.sql")) TO '$dir/data.parquet' (FORMAT parquet, COMPRESSION zstd)"
    rm -f "$dir/native.duckdb"
    "$sql" "ATTACH '$dir/native.duckdb' AS native" "CREATE TABLE native.data AS FROM read_parquet('$dir/data.parquet')"
  fi
  # Converted by this checkout's tn every run: the file is what it writes.
  "$tn" convert -q "$dir/data.parquet"
  local tarnel="$dir/data.tarnel" parquet="$dir/data.parquet" native="$dir/native.duckdb"
  local attach="ATTACH '$native' AS native (READ_ONLY)"
  echo
  echo "== $table, $rows rows; Tarnel $(stat -c %s "$tarnel") bytes, Parquet $(stat -c %s "$parquet") bytes"
  header
  local predicates line column target predicate kept shape
  mapfile -t predicates < <(selectivity_predicates "$table" "$attach" native.data)
  for line in "${predicates[@]}"; do
    IFS=$'\t' read -r column target predicate <<<"$line"
    kept=$(rows_of "$attach" \
      "SELECT printf('%.4f%%', 100 * count(*) FILTER (WHERE $predicate) / count(*)) FROM native.data" | tail -n 1)
    for shape in "${selectivity_shapes[@]}"; do
      [[ -n $only && ! "$table $column $shape $target" =~ $only ]] && continue
      report "$table" "$column" "$shape" "$target" "$kept" \
        "$(time_query "$tarnel" "$parquet" "$native" "$(selectivity_query "$table" "$column" "$shape" "$predicate")")"
    done
  done
  local fixed f
  mapfile -t fixed < <(selectivity_fixed "$table" "$attach" native.data "$rows")
  for f in "${fixed[@]}"; do
    local name="${f%%|*}" query="${f#*|}"
    [[ -n $only && ! "$table $name" =~ $only ]] && continue
    report "$table" "$name" - - - "$(time_query "$tarnel" "$parquet" "$native" "$query")"
  done
  [ -n "${TN_BENCH_DATA:-}" ] || rm -rf "$dir"
}

for table in "${tables[@]}"; do bench_table "$table"; done

echo
echo "== the slowest against each side"
for against in pq duck; do
  awk -v col="$([ $against = pq ] && echo 7 || echo 8)" '$col > 0 { printf "%.2f %s %s %s %s (kept %s)\n", $6 / $col, $1, $2, $3, $4, $5 }' \
    "$work/all" | sort -g -r | head -5 | sed "s/^/  tn\/$against /"
done
