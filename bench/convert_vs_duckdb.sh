#!/usr/bin/env bash
# bench/convert_vs_duckdb.sh [rows...] : times `tn convert -q` of a Parquet
# file against DuckDB copying the same file to Parquet with zstd, in one run,
# alternating (TN_BENCH_RUNS times, default 5): medians of the seconds, the
# processor seconds (user + system) and the peak memory of each, and tn's
# figures over DuckDB's. Default sizes: 1M and 10M rows of integers, doubles,
# strings and timestamps; with TN_BENCH_TABLE=realistic, the rows of
# testing/data/realistic_table.sql instead; with TN_BENCH_TABLE=flights, those
# of testing/data/flights_table.sql but its fare (a sorted timestamp, small signed
# and positive integers, two columns of about 300 airport codes), 3M and 30M
# rows by default. Each side writes a new file every run: a file that replaces
# another is synced to the disk before its rename (and the old one's blocks
# are freed in the rename), which DuckDB's COPY does not do, a quarter of a
# second at 10M rows that is not the conversion's. Needs a release build
# (scripts/build.sh release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
table="${TN_BENCH_TABLE:-generated}"
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then
  if [ "$table" = flights ]; then sizes=(3000000 30000000); else sizes=(1000000 10000000); fi
fi

runs="${TN_BENCH_RUNS:-5}"

# Runs a command under /usr/bin/time; appends "seconds cpu_seconds peak_kib" to $2's file.
measure() {
  local into="$1"
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time" >>"$into"
}

# The median of each column of a file of measurements: "seconds cpu peak_MiB".
medians() {
  for column in 1 2 3; do
    sort -n -k"$column","$column" "$1" | awk -v c="$column" '{ v[NR] = $c } END { m = v[int((NR + 1) / 2)]; if (c == 3) printf "%d", m / 1024; else printf "%s ", m }'
  done
  echo
}

printf '%-10s %-28s %10s %10s %10s\n' rows "what (median of $runs)" seconds cpu_s peak_MiB
for rows in "${sizes[@]}"; do
  input="$work/data_$rows.parquet"
  if [ "$table" = realistic ] || [ "$table" = flights ]; then
    sed "s/{rows}/$rows/" "$root/testing/data/${table}_table.sql" | grep -v '^ *--' >"$work/table.sql"
    # The convert's flights are the five columns of a real flights table: no fare.
    columns='*'
    if [ "$table" = flights ]; then columns='* EXCLUDE (fare)'; fi
    "$sql" "COPY (SELECT $columns FROM ($(cat "$work/table.sql"))) TO '$input' (FORMAT parquet)"
  else
    "$sql" "COPY (SELECT i AS id, (i * 7919) % 1000003 AS code, i / 3.0 AS ratio,
                         'name-' || (i % 50000) AS name,
                         TIMESTAMP '2020-01-01' + to_seconds(i) AS ts
                  FROM range($rows) t(i)) TO '$input' (FORMAT parquet)"
  fi
  : >"$work/duckdb" && : >"$work/tn"
  # Alternating, so that a change in the machine's load falls on both.
  for _ in $(seq "$runs"); do
    rm -f "$work/copy.parquet" "$work/data_$rows.tarnel"
    measure "$work/duckdb" "$sql" "COPY (FROM read_parquet('$input')) TO '$work/copy.parquet' (FORMAT parquet, COMPRESSION zstd)"
    rm -f "$work/copy.parquet" "$work/data_$rows.tarnel"
    measure "$work/tn" "$tn" convert -q "$input"
  done
  read -r d_sec d_cpu d_mib < <(medians "$work/duckdb")
  read -r t_sec t_cpu t_mib < <(medians "$work/tn")
  printf '%-10s %-28s %10s %10s %10s\n' "$rows" "duckdb COPY to parquet zstd" "$d_sec" "$d_cpu" "$d_mib"
  printf '%-10s %-28s %10s %10s %10s\n' "$rows" "tn convert -q" "$t_sec" "$t_cpu" "$t_mib"
  awk -v r="$rows" -v ts="$t_sec" -v tc="$t_cpu" -v tm="$t_mib" -v ds="$d_sec" -v dc="$d_cpu" -v dm="$d_mib" \
    'BEGIN { printf "%-10s %-28s %9.2fx %9.2fx %9.2fx\n", r, "tn / duckdb", ts / ds, tc / dc, tm / dm }'
  rm -f "$work/copy.parquet" "$work/data_$rows.tarnel" "$input"
done
