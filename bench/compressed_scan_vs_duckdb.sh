#!/usr/bin/env bash
# bench/compressed_scan_vs_duckdb.sh [rows] [runs] : in-process times
# (`--timer`) of `tn query` over a file written by `tn convert -q` and of
# DuckDB over the zstd Parquet file it was converted from, for a GROUP BY on a
# low-cardinality string column (dictionary-encoded in the file) and full-scan
# aggregates over numeric columns of each compressed kind: small-range and
# offset integers, two-decimal doubles, a DECIMAL(12,2), timestamps at second
# resolution, full-precision doubles. Default 10M rows, 9 runs; each figure is
# the median of runs alternating between the two sides. Needs a release build
# (scripts/build.sh release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-scan-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
rows="${1:-10000000}"
runs="${2:-9}"

# The sum of the named steps of the "Run Time (s): ..." line of `--timer`.
timer() {
  local steps="$1"; shift
  "$@" </dev/null 2>&1 >/dev/null | awk -v steps="$steps" '/^Run Time/ {
    n = split(steps, names, ","); for (j = 1; j <= n; j++) want[names[j]] = 1
    total = 0; for (i = 1; i < NF; i++) if ($i in want) total += $(i + 1)
    printf "%.4f\n", total }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$sql" "COPY (SELECT 'cat-' || (hash(i) % 20) AS s, (hash(i * 3) % 1000)::INTEGER AS small,
                     (1000000000 + hash(i * 5) % 100000)::BIGINT AS big,
                     round((hash(i * 7) % 100000) / 100.0, 2)::DOUBLE AS price,
                     ((hash(i * 11) % 10000000) / 100.0)::DECIMAL(12, 2) AS amount,
                     TIMESTAMP '2024-01-01' + to_seconds((hash(i * 13) % 31536000)::BIGINT) AS ts,
                     (hash(i * 17) % 1000000) / 7.0 AS meas
              FROM range($rows) t(i)) TO '$work/data.parquet' (FORMAT parquet, COMPRESSION zstd)"
"$tn" convert -q "$work/data.parquet"
parquet="FROM read_parquet('$work/data.parquet')"

echo "== $rows rows; Tarnel $(stat -c %s "$work/data.tarnel") bytes, Parquet $(stat -c %s "$work/data.parquet") bytes"
printf '%-90s %8s %8s %7s\n' query "tn s" "duck s" "duck/tn"
while IFS= read -r q; do
  t=(); d=()
  for ((run = 0; run < runs; run++)); do
    t+=("$(timer open,query "$tn" query "$work/data.tarnel" -s "$q" --timer)")
    d+=("$(timer query "$sql" --timer "${q//FROM data/$parquet}")")
  done
  tm=$(median "${t[@]}"); dm=$(median "${d[@]}")
  printf '%-90s %8s %8s %7.2f\n' "$q" "$tm" "$dm" "$(awk "BEGIN { print $dm / $tm }")"
done <<'QUERIES'
SELECT s, count(*) FROM data GROUP BY s
SELECT sum(small), sum(big), sum(price), sum(amount), max(ts), sum(meas) FROM data
SELECT sum(small) FROM data
SELECT sum(big) FROM data
SELECT sum(price) FROM data
SELECT sum(amount) FROM data
SELECT max(ts) FROM data
SELECT sum(meas) FROM data
QUERIES
