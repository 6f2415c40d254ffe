#!/usr/bin/env bash
# bench/query_vs_duckdb.sh [rows] : times the same SQL over the same data as a
# Tarnel file (`tn query`) and as the zstd Parquet file it was converted from
# (DuckDB through tn-duckdb-sql), whole processes, in one run. Default 10M
# rows. Needs a release build (scripts/build.sh release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-query-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
rows="${1:-10000000}"

"$sql" "COPY (SELECT i AS id, (i * 7919) % 1000003 AS x, i / 3.0 AS ratio, 'name-' || (i % 50000) AS name
              FROM range($rows) t(i)) TO '$work/data.parquet' (FORMAT parquet, COMPRESSION zstd)"
"$tn" convert -q "$work/data.parquet"

# Best of three runs of a whole process, in seconds.
best() {
  local best_s=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null
    local s; s=$(cat "$work/time")
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
  done
  echo "$best_s"
}

parquet_source="FROM read_parquet('$work/data.parquet')"
printf '%-60s %12s %12s\n' query "tn (tarnel)" "duckdb (parquet)"
while IFS= read -r q; do
  t=$(best "$tn" query "$work/data.tarnel" -s "$q")
  d=$(best "$sql" "${q//FROM data/$parquet_source}")
  printf '%-60s %12s %12s\n' "$q" "$t" "$d"
done <<'QUERIES'
SELECT sum(x), count(*) FROM data
SELECT count(*) FROM data WHERE id BETWEEN 5000000 AND 5010000
SELECT name, count(*) FROM data GROUP BY name ORDER BY 2 DESC LIMIT 3
QUERIES
