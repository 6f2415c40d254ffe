#!/usr/bin/env bash
# bench/random_filters_vs_duckdb.sh : random filters timed against DuckDB.
#
# The tables and the filters of the filter differential test
# (testing/include/tarnel/testing/random_filters.hpp, printed by
# tn-random-filters): integers of several widths with nulls, floats with
# NaN, a decimal, strings of few and of many values, a date, a timestamp,
# a flag, a struct and a list. Each table is written as Parquet by DuckDB
# and converted by this checkout's tn with both strategies (btrblocks and
# compact); each filter is timed as `SELECT count(*) FROM data WHERE f`, in
# process (`--timer` on both sides: tn's open + query, DuckDB's query over
# the Parquet file), the median of TN_BENCH_RUNS (default 3) alternating
# runs. A filter DuckDB refuses is skipped; both sides' counts are
# compared. A filter over the bound (2 x DuckDB's time, or DuckDB's + 10 ms
# where DuckDB takes under 5 ms) is timed again with TN_BENCH_RETIME runs
# (default 7), so that one disturbed run does not count, and keeps the
# second figure. The summary gives, per strategy, the filters timed, those
# over the bound and those answered otherwise, then the slowest twenty
# ratios over both strategies with their tables and filters.
#
# TN_BENCH_TABLES ("1:200000 2:1000000:sorted 3:3000000 4:500000:sorted")
# names the tables, seed:rows[:sorted]; TN_BENCH_FILTERS (default 500) the
# filters drawn per table (the generator of seed 2 s, or 2 s + 1 sorted,
# as the test draws them), of which the first TN_BENCH_SKIP (default 0)
# are passed over, so that a table's filters can be timed in parts. TN_BENCH_DATA names a directory that keeps the
# generated files for the next run; TN_BENCH_RESULTS a file the timings are
# appended to, so that several runs (one table each, say, to keep each
# measurement short) make one summary; TN_BENCH_SUMMARY_ONLY=1 prints the
# summary of that file and times nothing.
# Needs nothing but a checkout: it builds what it runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql tn-random-filters" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
filters_of="$root/build/release/tarnel-tui/tn-random-filters"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-random-filters-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
read -r -a tables <<<"${TN_BENCH_TABLES:-1:200000 2:1000000:sorted 3:3000000 4:500000:sorted}"
count="${TN_BENCH_FILTERS:-500}"
skip="${TN_BENCH_SKIP:-0}"
runs="${TN_BENCH_RUNS:-3}"
retime="${TN_BENCH_RETIME:-7}"
results="${TN_BENCH_RESULTS:-$work/results}"
strategies=(btrblocks compact)
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
# shellcheck source=bench/shapes.sh
. "$root/bench/shapes.sh"

# Whether `tn` seconds miss the bound against `duck` seconds.
misses() { awk -v t="$1" -v d="$2" 'BEGIN { exit !(t > 2 * d && !(d < 0.005 && t <= d + 0.010)) }'; }

# Times `query` on `tarnel` and on `parquet` `n` times each, alternating;
# prints "tn duck tn-count duck-count" (medians, the last counts seen).
time_filter() {
  local tarnel="$1" parquet="$2" query="$3" n="$4"
  local duck_query="${query//FROM data/FROM read_parquet(\'$parquet\')}"
  rm -f "$work"/t.*
  local ours="-" theirs="-"
  for _ in $(seq "$n"); do
    if "$tn" query "$tarnel" -s "$query" --timer </dev/null >"$work/out" 2>"$work/err"; then
      steps open,query <"$work/err" >>"$work/t.tn"
      ours=$(sed -n 's/.*"count_star()": \([0-9]*\).*/\1/p' "$work/out")
    else
      ours="refused"
    fi
    "$sql" --timer "$duck_query" </dev/null >"$work/out" 2>"$work/err"
    steps query <"$work/err" >>"$work/t.pq"
    theirs=$(tail -n +4 "$work/out" | grep -v '^$' | tail -n 1)
  done
  [ -s "$work/t.tn" ] || echo 0 >"$work/t.tn"
  echo "$(median <"$work/t.tn") $(median <"$work/t.pq") $ours $theirs"
}

bench_table() {
  local seed rows order
  IFS=: read -r seed rows order <<<"$1"
  local name="seed$seed-$rows${order:+-$order}"
  local dir="${TN_BENCH_DATA:-$work}/$name"
  mkdir -p "$dir"
  if [ ! -f "$dir/data.parquet" ]; then
    "$sql" "COPY ($("$filters_of" table "$seed" "$rows" $order)) TO '$dir/data.parquet' (FORMAT parquet)"
  fi
  local st
  for st in "${strategies[@]}"; do
    ln -sf data.parquet "$dir/$st.parquet"
    "$tn" convert -q -s "$st" "$dir/$st.parquet"  # every run: the file is what this checkout writes
  done
  local draw
  draw=$(random_filter_draw "$seed" "$order")
  echo "== $name: filters $((skip + 1)) to $count (generator seed $draw); Parquet $(stat -c %s "$dir/data.parquet") bytes," \
    "btrblocks $(stat -c %s "$dir/btrblocks.tarnel"), compact $(stat -c %s "$dir/compact.tarnel")"
  local f timed=0 skipped=0
  while IFS= read -r f; do
    # Evaluated on every row, as the test does: a filter DuckDB refuses there is skipped.
    if ! "$sql" "SELECT count(*) FILTER (WHERE p) FROM (SELECT ($f) AS p FROM read_parquet('$dir/data.parquet'))" \
      </dev/null >/dev/null 2>&1; then
      skipped=$((skipped + 1))
      continue
    fi
    local query="SELECT count(*) FROM data WHERE $f"
    for st in "${strategies[@]}"; do
      local t d ours theirs
      read -r t d ours theirs <<<"$(time_filter "$dir/$st.tarnel" "$dir/data.parquet" "$query" "$runs")"
      if misses "$t" "$d"; then
        read -r t d ours theirs <<<"$(time_filter "$dir/$st.tarnel" "$dir/data.parquet" "$query" "$retime")"
      fi
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$st" "$name" "$t" "$d" "$ours" "$theirs" "$f" >>"$results"
    done
    timed=$((timed + 1))
  done < <("$filters_of" filters "$draw" "$count" | tail -n +$((skip + 1)))
  echo "   timed $timed, skipped $skipped (DuckDB refuses them)"
}

if [ "${TN_BENCH_SUMMARY_ONLY:-0}" != 1 ]; then
  for table in "${tables[@]}"; do bench_table "$table"; done
fi

echo
echo "== per strategy: filters timed, over the bound (2 x DuckDB, or DuckDB + 10 ms under 5 ms), answered otherwise"
awk -F'\t' '{ n[$1]++; tn[$1] += $3; pq[$1] += $4
    if ($3 > 2 * $4 && !($4 < 0.005 && $3 <= $4 + 0.010)) over[$1]++
    if ($5 != $6) other[$1]++ }
  END { for (s in n) printf "  %-10s %5d filters, %4d over, %4d answered otherwise; total tn %.2f s, DuckDB %.2f s\n",
        s, n[s], over[s], other[s], tn[s], pq[s] }' "$results" | sort
echo
echo "== the slowest twenty against DuckDB (tn/pq, strategy, table, tn s, DuckDB s, filter)"
awk -F'\t' '$4 > 0 { printf "%.2f\t%s\t%s\t%s\t%s\t%s\n", $3 / $4, $1, $2, $3, $4, $7 }' "$results" |
  sort -t$'\t' -k1,1 -g -r | awk -F'\t' 'NR <= 20 { printf "  %6s %-9s %-22s %7s %7s  %s\n", $1, $2, $3, $4, $5, $6 }'
