#!/usr/bin/env bash
# bench/fetch_rows_vs_parquet.sh [tn...] : 1,000 scattered rows by file_row_number.
#
# The query of size_vs_parquet.sh's "1,000 rows by file_row_number" line
# alone, quicker to repeat: the generated table (testing/data/realistic_table.sql
# at TN_BENCH_ROWS rows, default 1000000) converted with `btrblocks`, and
# `SELECT * ... WHERE file_row_number IN (<1,000 rows>)` timed in process
# (`--timer`) with tn and with DuckDB over the same rows as Parquet with zstd.
# Other tn binaries named on the command line (an earlier build, say) are
# timed in the same alternation on the file this checkout's tn wrote.
# Prints the median of TN_BENCH_RUNS (default 9) alternating runs of each,
# and what this checkout's tn read for the rows: its rounds (the most reads
# one fetch waited for in turn), fetches (of one segment each), reads
# (batches of ranges), ranges, bytes, array trees read and segments read
# whole.
# Needs nothing but a checkout: it builds what it runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-fetch-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
rows="${TN_BENCH_ROWS:-1000000}"
runs="${TN_BENCH_RUNS:-9}"

# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
# shellcheck source=bench/shapes.sh
. "$root/bench/shapes.sh"

table_sql realistic "$rows" >"$work/table.sql"
"$sql" "COPY ($(cat "$work/table.sql")) TO '$work/t.parquet' (FORMAT parquet, COMPRESSION zstd)"
"$tn" convert -q -s btrblocks "$work/t.parquet"

wanted=$(scattered_rows "$rows")
query="SELECT * FROM data WHERE file_row_number IN ($wanted)"
duck_query="SELECT * FROM read_parquet('$work/t.parquet') WHERE file_row_number IN ($wanted)"

binaries=("$tn" "$@")
for _ in $(seq "$runs"); do
  for i in "${!binaries[@]}"; do
    "${binaries[$i]}" query "$work/t.tarnel" -s "$query" --timer </dev/null 2>&1 >/dev/null | steps open,query >>"$work/tn.$i"
  done
  "$sql" --timer "$duck_query" </dev/null 2>&1 >/dev/null | steps query >>"$work/duck"
done
duck=$(median <"$work/duck")
echo "== 1,000 rows by file_row_number of $rows, seconds in process (medians of $runs alternating runs)"
printf '%-60s %10s %8s\n' what seconds "x duckdb"
for i in "${!binaries[@]}"; do
  t=$(median <"$work/tn.$i")
  printf '%-60s %10s %8s\n' "tn ${binaries[$i]}" "$t" "$(awk -v a="$duck" -v b="$t" 'BEGIN { printf "%.1f", a / b }')"
done
printf '%-60s %10s\n' "duckdb over Parquet with zstd" "$duck"
"$tn" query "$work/t.tarnel" -s "$query" --timer </dev/null 2>&1 >/dev/null | sed -n 's/^Row fetch: /tn read: /p'
