#!/usr/bin/env bash
# bench/query_vs_duckdb.sh [rows] : times the same SQL over the same data as a
# Tarnel file (`tn query`) and as the zstd Parquet file it was converted from
# (DuckDB through tn-duckdb-sql), whole processes, in one run. Default 10M
# rows. Needs a release build (scripts/build.sh release).
#
# Whole-process times are the best of five runs; the in-process times beside
# them are the best of five of what `--timer` reports: for `tn query` opening
# the file plus planning and running the SQL, for DuckDB running the
# statement (reading the Parquet file included); neither counts the start of
# the process, the set-up of the engine or the exit.
#
# Beside DuckDB over Parquet it times DuckDB over its own storage: the same
# rows loaded into a persistent DuckDB database, attached read-only in a fresh
# process ("native in s", the statement alone). That is as fast as DuckDB
# scans, so it is the limit a full scan of ours can approach: the sum, min
# and max of every numeric column is the full scan that shows it.
#
# Besides the times it reports the bytes each `tn query` read of the file (the
# "tarnel.io.read.total_size" metric, logged at debug level when the scan
# ends), the selective filter and a top-N (whose bound the scan prunes with)
# also without push-down, and a 100-column file
# of which one column is read. The start of a process (`SELECT 1`) is shown
# for both, since it is part of every whole-process time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql bench_file_scan" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-query-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
rows="${1:-10000000}"

# Best of five runs of a whole process, in seconds.
best() {
  local best_s=""
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f "%e" -o "$work/time" "$@" </dev/null >/dev/null
    local s; s=$(cat "$work/time")
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
  done
  echo "$best_s"
}

# Best of five in-process times, in seconds, from the "Run Time (s): ..."
# line `--timer` writes to standard error: the sum of the named steps.
best_timer() {
  local steps="$1"; shift
  for _ in 1 2 3 4 5; do
    "$@" </dev/null 2>&1 >/dev/null | awk -v steps="$steps" '/^Run Time/ {
      n = split(steps, names, ","); for (j = 1; j <= n; j++) want[names[j]] = 1
      total = 0; for (i = 1; i < NF; i++) if ($i in want) total += $(i + 1)
      printf "%.3f\n", total }'
  done | sort -g | head -1
}

# Best of five in-process times of the last statement of a tn-duckdb-sql run.
best_last_timer() {
  for _ in 1 2 3 4 5; do
    "$@" </dev/null 2>&1 >/dev/null | awk '/^Run Time/ { printf "%.3f\n", $NF }'
  done | sort -g | head -1
}

# Bytes of the file that one `tn query` read.
bytes_read() {
  SPDLOG_LEVEL=debug "$tn" query "$1" -s "$2" </dev/null 2>&1 >/dev/null |
    awk '/Total read size:/ { total += $NF } END { print total + 0 }'
}

# Runs each query of standard input over `data` (the Tarnel file $1) and
# over `FROM data` replaced by the Parquet file $2 (and, when $3 names a
# DuckDB database holding the same rows as its table `data`, over that).
compare() {
  local tarnel="$1" parquet="$2" native="${3:-}"
  local size; size=$(stat -c %s "$tarnel")
  local source="FROM read_parquet('$parquet')"
  printf '%-72s %9s %9s %10s %10s %10s %12s %8s\n' query "tn s" "duckdb s" "tn in s" "duck in s" "native in s" "tn read" "of file"
  while IFS= read -r q; do
    local t d ti di ni b
    t=$(best "$tn" query "$tarnel" -s "$q")
    ti=$(best_timer open,query "$tn" query "$tarnel" -s "$q" --timer)
    d=-; di=-; ni=-
    if [[ "$q" != *"FROM read_tarnel"* ]]; then
      d=$(best "$sql" "${q//FROM data/$source}")
      di=$(best_timer query "$sql" --timer "${q//FROM data/$source}")
      if [ -n "$native" ]; then
        ni=$(best_last_timer "$sql" --timer "ATTACH '$native' AS native (READ_ONLY)" "${q//FROM data/FROM native.data}")
      fi
    fi
    b=$(bytes_read "$tarnel" "$q")
    printf '%-72s %9s %9s %10s %10s %10s %12s %7.2f%%\n' "$q" "$t" "$d" "$ti" "$di" "$ni" "$b" "$(awk "BEGIN{print 100 * $b / $size}")"
  done
}

"$sql" "COPY (SELECT i AS id, (i * 7919) % 1000003 AS x, i / 3.0 AS ratio, 'name-' || (i % 50000) AS name
              FROM range($rows) t(i)) TO '$work/data.parquet' (FORMAT parquet, COMPRESSION zstd)"
"$tn" convert -q "$work/data.parquet"
data="$work/data.tarnel"
"$sql" "ATTACH '$work/native.duckdb' AS native" \
  "CREATE TABLE native.data AS SELECT * FROM read_parquet('$work/data.parquet')"
# 0.1% of the rows of the clustered column id.
lo=$((rows / 2)); hi=$((rows / 2 + rows / 1000 - 1))

echo "== $rows rows: id (clustered), x, ratio, name; Tarnel $(stat -c %s "$data") bytes, Parquet $(stat -c %s "$work/data.parquet") bytes"
compare "$data" "$work/data.parquet" "$work/native.duckdb" <<QUERIES
SELECT 1
SELECT sum(x), count(*) FROM data
SELECT sum(id), min(id), max(id), sum(x), min(x), max(x), sum(ratio), min(ratio), max(ratio) FROM data
SELECT sum(x), count(*) FROM data WHERE id BETWEEN $lo AND $hi
SELECT sum(x), count(*) FROM read_tarnel('$data', predicate_pushdown := false) WHERE id BETWEEN $lo AND $hi
SELECT name, count(*) FROM data GROUP BY name ORDER BY 2 DESC LIMIT 3
SELECT * FROM data ORDER BY x DESC LIMIT 10
SELECT * FROM read_tarnel('$data', predicate_pushdown := false) ORDER BY x DESC LIMIT 10
QUERIES

# In process, without DuckDB: the scan of x as read_tarnel runs it, and
# 1,000 random rows by row index, as a filter on the row index and as the
# scan's selection (which `file_row_number IN (...)` becomes in read_tarnel).
echo
TARNEL_BENCH_FILE="$data" "$root/build/release/bench/bench_file_scan" \
  --benchmark_filter='ScanColumnInSplits|FetchRandomRows' 2>/dev/null | grep '^BM_'
# Whole processes: the same 1,000 random rows by file_row_number from the
# Tarnel file and from the Parquet file (DuckDB's own row number).
wanted=$(awk -v n="$rows" 'BEGIN { srand(42); for (i = 0; i < 1000; i++) printf "%s%d", (i ? "," : ""), int(rand() * n) }')
fetch="SELECT id, x, ratio, name FROM data WHERE file_row_number IN ($wanted)"
t=$(best "$tn" query "$data" -s "$fetch")
# (The replacement goes through a variable: quotes written in it are removed.)
from_parquet="FROM read_parquet('$work/data.parquet')"
d=$(best "$sql" "${fetch//FROM data/$from_parquet}")
b=$(bytes_read "$data" "$fetch")
echo "1,000 random rows by file_row_number, whole process: tn $t s, DuckDB over Parquet $d s ($(awk "BEGIN{printf \"%.1f\", $d / $t}")x); tn read $b bytes ($(awk "BEGIN{printf \"%.2f\", 100 * $b / $(stat -c %s "$data")}")% of the file)"
# In process, where the start of either process no longer hides the rest.
# DuckDB's parse, bind and plan of the list are in both; tn's EXPLAIN of the
# same statement (which plans and reads nothing) is that part alone.
ti=$(best_timer open,query "$tn" query "$data" -s "$fetch" --timer)
di=$(best_timer query "$sql" --timer "${fetch//FROM data/$from_parquet}")
pi=$(best_timer open,query "$tn" query "$data" -s "EXPLAIN $fetch" --timer)
ni=$(best_last_timer "$sql" --timer "ATTACH '$work/native.duckdb' AS native (READ_ONLY)" \
  "SELECT id, x, ratio, name FROM native.data WHERE rowid IN ($wanted)")
echo "1,000 random rows by file_row_number, in process: tn $ti s, DuckDB over Parquet $di s ($(awk "BEGIN{printf \"%.1f\", $di / $ti}")x), DuckDB over its own storage by rowid $ni s; tn's EXPLAIN of it $pi s"

# One column of a 100-column file: only its segments should be read (about
# 1% of the file).
wide_rows=$((rows / 10))
columns=$(seq 0 99 | awk '{ printf "%s(i * %d) %% 1000003 AS c%d", (NR > 1 ? ", " : ""), $1 + 1, $1 }')
"$sql" "COPY (SELECT $columns FROM range($wide_rows) t(i)) TO '$work/wide.parquet' (FORMAT parquet, COMPRESSION zstd)"
"$tn" convert -q "$work/wide.parquet"
echo
echo "== $wide_rows rows x 100 columns; Tarnel $(stat -c %s "$work/wide.tarnel") bytes"
compare "$work/wide.tarnel" "$work/wide.parquet" <<'QUERIES'
SELECT sum(c42) FROM data
SELECT sum(c42), sum(c7) FROM data WHERE c0 < 1000
QUERIES
