#!/usr/bin/env bash
# bench/scan_cost.sh [tn...] : what a query of the flights table costs tn
# and DuckDB over the same rows as Parquet (zstd), by rows, and the fixed
# cost a line through the row counts gives each.
#
# The flights of bench/filter_selectivity.sh (testing/data/flights_table.sql)
# at each of TN_BENCH_SIZES rows (default "1000000 3000000 10000000
# 30000000"). Each shape is timed in process (`--timer` on both sides: tn's
# open + query, DuckDB's statement), medians of TN_BENCH_RUNS (default 5)
# runs, the sides alternating and taking turns to go first. Of each side's
# whole process, the medians of its minor page faults and peak resident
# memory (/usr/bin/time) and, where `perf stat` counts them, of its
# instructions; TN_BENCH_CALLGRIND=1 counts them under callgrind instead (one
# run a side: slow, for the smaller sizes), the same for the same binary and
# input whatever else the machine does. The "faults", "MB" and "Minstr"
# columns are those, the ratio beside each is over DuckDB's.
# Other tn binaries named on the command line (the main before a change)
# are timed in the same alternation on the file this checkout's tn wrote.
# TN_BENCH_ONLY is an extended regular expression the shapes' names must
# match; TN_BENCH_DATA names a directory that keeps the generated files for
# the next run of the same row counts.
# Needs nothing but a checkout: it builds what it runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-scan-cost.XXXXXX")"
trap 'rm -rf "$work"' EXIT
read -r -a sizes <<<"${TN_BENCH_SIZES:-1000000 3000000 10000000 30000000}"
runs="${TN_BENCH_RUNS:-5}"
only="${TN_BENCH_ONLY:-}"
callgrind="${TN_BENCH_CALLGRIND:-0}"
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
# shellcheck source=bench/shapes.sh
. "$root/bench/shapes.sh"

# The sides: this checkout's tn, the others named, then DuckDB over Parquet.
sides=("$tn" "$@")
names=(tn)
for ((i = 1; i <= $#; i++)); do names+=("tn$((i + 1))"); done
names+=(pq)

shapes=(
  "select-1|SELECT 1"
  "sum|SELECT sum(distance) FROM data"
  "between|SELECT count(*), sum(distance) FROM data WHERE distance BETWEEN 500 AND 520"
  "in-all|SELECT max(COLUMNS(*)) FROM data WHERE origin IN ('SFO', 'JFK', 'ORD')"
  "delay>600|SELECT count(*), sum(distance) FROM data WHERE delay > 600"
  "top-10|SELECT * FROM data ORDER BY delay DESC LIMIT 10"
  "origin=|SELECT count(*) FROM data WHERE origin = 'SFO'"
  "delay>60|SELECT count(*) FROM data WHERE delay > 60"
)

counts_instructions=0
if perf stat -x, -e instructions true 2>&1 >/dev/null | grep -q '^[0-9]'; then counts_instructions=1; fi

# The command of side `$1` for `query` over `data` of the files `$3` (tn's) and `$4`.
side_command() {
  local side="$1" query="$2" tarnel="$3" parquet="$4"
  if [ "$side" -eq "${#sides[@]}" ]; then
    local from_parquet="FROM read_parquet('$parquet')"
    command=("$sql" --timer "${query//FROM data/$from_parquet}")
  else
    command=("${sides[$side]}" query "$tarnel" -s "$query" --timer)
  fi
}

# One run of side `$1`: appends "seconds faults kb instructions" to $work/r.$1.
run_side() {
  local side="$1"
  local perf=()
  [ "$counts_instructions" = 1 ] && perf=(perf stat "-x," -e instructions -o "$work/perf" --)
  if ! "${perf[@]}" /usr/bin/time -o "$work/usage" -f "%R %M" "${command[@]}" </dev/null >"$work/out" 2>&1; then
    echo "failed: ${command[*]}" >&2
    tail -n 5 "$work/out" >&2
    exit 1
  fi
  local seconds instructions=-
  if [ "$side" -eq "${#sides[@]}" ]; then seconds=$(steps query <"$work/out"); else seconds=$(steps open,query <"$work/out"); fi
  [ "$counts_instructions" = 1 ] && instructions=$(awk -F, '$3 ~ /^instructions/ { print $1 }' "$work/perf")
  echo "$seconds $(tail -n 1 "$work/usage") ${instructions:--}" >>"$work/r.$side"
}

# The instructions of one run of side `$1` under callgrind.
callgrind_count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "${command[@]}" </dev/null 2>&1 >/dev/null |
    sed -n 's/.*Collected : *//p' | tail -n 1
}

# `ratio`, "-" where either is not counted.
over() { if [ "$1" = - ] || [ "$2" = - ]; then echo -; else ratio "$1" "$2"; fi; }

# Column `$2` of side `$1`'s runs, the median; "-" when not counted.
median_of() {
  local values
  values=$(cut -d' ' -f"$2" "$work/r.$1" | grep -v '^-$' || true)
  if [ -n "$values" ]; then median <<<"$values"; else echo -; fi
}

bench_size() {
  local rows="$1"
  local dir="${TN_BENCH_DATA:-$work}/flights-$rows"
  mkdir -p "$dir"
  [ -f "$dir/data.parquet" ] ||
    "$sql" "COPY ($(table_sql flights "$rows")) TO '$dir/data.parquet' (FORMAT parquet, COMPRESSION zstd)" >/dev/null
  # Converted by this checkout's tn every run: the file is what it writes.
  "$tn" convert -q "$dir/data.parquet"
  local tarnel="$dir/data.tarnel" parquet="$dir/data.parquet"
  echo
  echo "== $rows rows; Tarnel $(stat -c %s "$tarnel") bytes, Parquet $(stat -c %s "$parquet") bytes"
  printf '%-10s %-5s %9s %6s %9s %6s %7s %6s %9s %6s\n' shape side ms /pq faults /pq MB /pq Minstr /pq
  local entry
  for entry in "${shapes[@]}"; do
    local name="${entry%%|*}" query="${entry#*|}" run side
    [[ -n $only && ! "$name" =~ $only ]] && continue
    rm -f "$work"/r.*
    for ((run = 0; run < runs; run++)); do
      for ((k = 0; k <= ${#sides[@]}; k++)); do
        side=$(((k + run) % (${#sides[@]} + 1)))
        side_command "$side" "$query" "$tarnel" "$parquet"
        run_side "$side"
      done
    done
    # Each side's figures, then each over DuckDB's (the last side's).
    local ms=() faults=() mb=() minstr=()
    for ((side = 0; side <= ${#sides[@]}; side++)); do
      local instr
      ms+=("$(awk -v s="$(median_of "$side" 1)" 'BEGIN { printf "%.1f", s * 1000 }')")
      faults+=("$(median_of "$side" 2)")
      mb+=("$(awk -v k="$(median_of "$side" 3)" 'BEGIN { printf "%.0f", k / 1024 }')")
      instr=$(median_of "$side" 4)
      if [ "$callgrind" = 1 ]; then
        side_command "$side" "$query" "$tarnel" "$parquet"
        instr=$(callgrind_count)
      fi
      minstr+=("$(awk -v n="${instr:--}" 'BEGIN { if (n == "-") print "-"; else printf "%.0f", n / 1e6 }')")
    done
    local pq=${#sides[@]}
    for ((side = 0; side <= pq; side++)); do
      printf '%-10s %-5s %9s %6s %9s %6s %7s %6s %9s %6s\n' "$([ "$side" -eq 0 ] && echo "$name")" "${names[$side]}" \
        "${ms[$side]}" "$(over "${ms[$side]}" "${ms[$pq]}")" "${faults[$side]}" "$(over "${faults[$side]}" "${faults[$pq]}")" \
        "${mb[$side]}" "$(over "${mb[$side]}" "${mb[$pq]}")" "${minstr[$side]}" "$(over "${minstr[$side]}" "${minstr[$pq]}")"
      echo "$name ${names[$side]} $rows ${ms[$side]}" >>"$work/all"
    done
  done
  [ -n "${TN_BENCH_DATA:-}" ] || rm -rf "$dir"
}

for rows in "${sizes[@]}"; do bench_size "$rows"; done

# A least-squares line through each shape's times by rows: what it pays
# whatever its rows, and a million rows more.
if [ "${#sizes[@]}" -gt 1 ]; then
  echo
  echo "== a line through the sizes: ms fixed + ms a million rows"
  awk '{ k = $1 " " $2; n[k]++; x = $3 / 1e6; sx[k] += x; sy[k] += $4; sxx[k] += x * x; sxy[k] += x * $4 }
    END { for (k in n) { d = n[k] * sxx[k] - sx[k] * sx[k]; if (d == 0) continue
      b = (n[k] * sxy[k] - sx[k] * sy[k]) / d; printf "%-16s %8.1f + %6.2f\n", k, (sy[k] - b * sx[k]) / n[k], b } }' \
    "$work/all" | sort -k1,1 -s
fi
