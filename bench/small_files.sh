#!/usr/bin/env bash
# bench/small_files.sh [runs] : queries over thousands of small files, beside
# DuckDB over the same rows as Parquet files, on all processors and on 6.
# 1,000,000 rows are written by a partitioned COPY into 9,423 directories
# (about 106 rows a file) once by `tn query` (FORMAT tarnel) and once by
# DuckDB (FORMAT parquet). Then, medians of `runs` (default 5) alternating
# runs of each side, in process (`--timer`: tn's open + query, DuckDB's
# statement):
#   sum     SELECT sum(v) over every file;
#   top-n   SELECT * … ORDER BY w DESC LIMIT 10 (DuckDB's late
#           materialization reads the files a second time by row id).
# The same runs again under `taskset` to 6 processors: more processors should
# not make a query slower. TN_BENCH_DATA keeps the files for the next run.
# Needs nothing but a checkout: it builds what it runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-small-files.XXXXXX")"
trap 'rm -rf "$work"' EXIT
data="${TN_BENCH_DATA:-$work}/small-files"
mkdir -p "$data"

rows="SELECT range AS i, range % 9423 AS p, hash(range) % 1000 AS v, (range * 7) % 100000 AS w,
  'name-' || (range % 97) AS s, range * 0.5 AS f FROM range(1000000)"
# `tn query` needs a file to name; the statements read others.
"$sql" "COPY (SELECT 1 AS x) TO '$work/anchor.parquet' (FORMAT parquet)" >/dev/null
"$tn" convert -q "$work/anchor.parquet"
anchor="$work/anchor.tarnel"
# The Tarnel files are written by this checkout's tn every run.
rm -rf "$data/tn"
"$tn" query "$anchor" -s "COPY ($rows) TO '$data/tn' (FORMAT tarnel, PARTITION_BY (p))" >/dev/null
[ -d "$data/pq" ] || "$sql" "COPY ($rows) TO '$data/pq' (FORMAT parquet, PARTITION_BY (p))" >/dev/null
echo "$(find "$data/tn" -name '*.tarnel' | wc -l) Tarnel files, $(find "$data/pq" -name '*.parquet' | wc -l) Parquet files"

# Seconds of the named steps of the last "Run Time (s): ..." line.
steps() {
  awk -v steps="$1" '/^Run Time/ { n = split(steps, names, ","); for (j = 1; j <= n; j++) want[names[j]] = 1
    total = 0; for (i = 1; i < NF; i++) if ($i in want) total += $(i + 1); last = total }
    END { printf "%.4f\n", last }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# name, query over `FROM files`, and the taskset prefix (empty: every processor).
bench() {
  local name="$1" query="$2" cpus="$3"
  local from_tarnel="FROM read_tarnel('$data/tn/*/*.tarnel')" from_parquet="FROM read_parquet('$data/pq/*/*.parquet')"
  local tq="${query//FROM files/$from_tarnel}" pq="${query//FROM files/$from_parquet}"
  local -a pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  : >"$work/t"; : >"$work/p"
  for _ in $(seq "$runs"); do
    "${pin[@]}" "$tn" query "$anchor" -s "$tq" --timer </dev/null 2>&1 >/dev/null | steps open,query >>"$work/t"
    "${pin[@]}" "$sql" --timer "$pq" </dev/null 2>&1 >/dev/null | steps query >>"$work/p"
  done
  awk -v w="$name" -v c="${cpus:-all}" -v t="$(median <"$work/t")" -v d="$(median <"$work/p")" \
    'BEGIN { printf "%-8s processors %-5s tn %7.3f s  duckdb parquet %7.3f s  %5.2fx\n", w, c, t, d, t / d }'
}

for cpus in "" 0-5; do
  bench sum "SELECT sum(v) FROM files" "$cpus"
  bench top-n "SELECT * FROM files ORDER BY w DESC LIMIT 10" "$cpus"
done
