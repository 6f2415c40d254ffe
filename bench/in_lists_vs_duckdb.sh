#!/usr/bin/env bash
# bench/in_lists_vs_duckdb.sh : IN lists of 10 to 100,000 values over 1M rows,
# tn against DuckDB over the same rows as Parquet, in one run. Needs a
# release build with benchmarks (scripts/build.sh release builds them).
#
# The rows: `i` (0, 1, 2, ...) and `s` ('v' || i), written by DuckDB as
# Parquet and converted with `tn convert`. The lists hold values spread
# evenly over the rows, so that every zone holds some: IN and NOT IN of
# integers and of strings, and ORs of equalities of integers.
#
# In process (bench_in_lists): the road of `tn query` against DuckDB's own
# statement, timed as `--timer` times them (tn: the file's opening and the
# statement; DuckDB: the statement, reading the Parquet file included), the
# best of five. A statement of 100,000 values is longer than one
# command-line argument may be, hence the process of its own.
#
# Whole processes, for the lists that fit on a command line: `tn query
# --timer` and `tn-duckdb-sql --timer`, the best of three, with the peak
# memory of each process.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql bench_in_lists" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-in-lists.XXXXXX")"
trap 'rm -rf "$work"' EXIT

"$sql" "COPY (SELECT i, 'v' || i AS s FROM range(1000000) t(i)) TO '$work/data.parquet' (FORMAT parquet, COMPRESSION zstd)"
"$tn" convert -q "$work/data.parquet"

echo "== in process: best of five, milliseconds"
printf '%-16s %8s %10s %10s %8s\n' kind values "tn ms" "duckdb ms" "tn/duck"
TARNEL_BENCH_DIR="$work" "$root/build/release/bench/bench_in_lists" --benchmark_format=csv 2>/dev/null |
  awk -F, '/_best"?,/ {
    name = $1; gsub(/"/, "", name); split(name, part, "/")   # BM_Tarnel/in_integers/10/manual_time_best
    ms[part[1], part[2], part[3]] = $3
    if (!((part[2], part[3]) in seen)) { seen[part[2], part[3]] = 1; order[++n] = part[2] "/" part[3] }
  }
  END {
    for (k = 1; k <= n; k++) {
      split(order[k], key, "/")
      t = ms["BM_Tarnel", key[1], key[2]]; d = ms["BM_DuckDBParquet", key[1], key[2]]
      printf "%-16s %8s %10.1f %10.1f %8.2f\n", key[1], key[2], t, d, (d > 0 ? t / d : 0)
    }
  }'

# The value list of `kind` over `n` values, as bench/in_lists.cpp builds it.
where() {
  local kind="$1" n="$2"
  awk -v kind="$kind" -v n="$n" 'BEGIN {
    step = int(1000000 / n); list = ""
    for (j = 0; j < n; j++) {
      v = j * step + int(step / 2)
      if (kind == "or_chain") list = list (j ? " OR i = " : "i = ") v
      else if (kind ~ /strings/) list = list (j ? ", " : "") "\047v" v "\047"
      else list = list (j ? ", " : "") v
    }
    if (kind == "in_integers") print "i IN (" list ")"
    else if (kind == "not_in_integers") print "i NOT IN (" list ")"
    else if (kind == "in_strings") print "s IN (" list ")"
    else if (kind == "not_in_strings") print "s NOT IN (" list ")"
    else print list
  }'
}

# Best of three of the summed steps of a --timer line, and the largest peak memory.
timed() {
  local steps="$1"; shift
  local best="" peak=0
  for _ in 1 2 3; do
    local line s kb
    line=$(/usr/bin/time -f "peak %M" "$@" 2>&1 >/dev/null </dev/null | awk -v steps="$steps" '
      /^Run Time/ { n = split(steps, names, ","); for (j = 1; j <= n; j++) want[names[j]] = 1
                    t = 0; for (i = 1; i < NF; i++) if ($i in want) t += $(i + 1); printf "%.4f ", t }
      /^peak/ { print $2 }')
    s=${line% *}; kb=${line#* }
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best=$s; fi
    if [ "$kb" -gt "$peak" ]; then peak=$kb; fi
  done
  echo "$best $peak"
}

from_parquet="FROM read_parquet('$work/data.parquet')"  # (quotes in a replacement itself are removed)
echo
echo "== whole processes: best of three of the --timer steps, seconds; peak memory, MiB"
printf '%-16s %8s %9s %10s %8s %9s %10s\n' kind values "tn s" "duckdb s" "tn/duck" "tn MiB" "duck MiB"
for kind in in_integers not_in_integers in_strings not_in_strings or_chain; do
  for n in 10 100 1000 10000; do
    w=$(where "$kind" "$n")
    q="SELECT count(*), sum(i) FROM data WHERE $w"
    [ "${#q}" -lt 130000 ] || continue
    read -r t tkb < <(timed open,query "$tn" query "$work/data.tarnel" -s "$q" --timer)
    read -r d dkb < <(timed query "$sql" --timer "${q//FROM data/$from_parquet}")
    printf '%-16s %8s %9.3f %10.3f %8.2f %9.0f %10.0f\n' "$kind" "$n" "$t" "$d" "$(awk "BEGIN{print $t / $d}")" \
      "$(awk "BEGIN{print $tkb / 1024}")" "$(awk "BEGIN{print $dkb / 1024}")"
  done
done
