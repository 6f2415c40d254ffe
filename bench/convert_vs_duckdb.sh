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
# rows by default; with TN_BENCH_TABLE=spread, the same five columns with
# their values spread by hash (a timestamp every seven seconds, two integers
# and two columns of 300 codes; 1.7 GB of Parquet with zstd at 200M rows),
# 20M and 200M rows by default. Each side writes a new file every run: a file that replaces
# another is synced to the disk before its rename (and the old one's blocks
# are freed in the rename), which DuckDB's COPY does not do, a quarter of a
# second at 10M rows that is not the conversion's. Beside the times, the
# medians of what the kernel counted for each side's process (getrusage of
# the child, through GNU time): busy processors (processor seconds over
# seconds), minor page faults and context switches, voluntary (a thread
# that slept: woken for a hand-over, a lock, a read) and involuntary (a
# thread taken off a processor), which a busy machine moves far less than
# the times; the voluntary ones are what each wake of a sleeping thread
# costs, the others mostly the machine's load. With
# TN_BENCH_COMMAND=copy, tn's side is `COPY (FROM read_parquet(…)) TO
# '….tarnel' (FORMAT tarnel)` through `tn query` instead of the convert; with
# TN_BENCH_COMMAND=copy_onto the same COPY onto the file the run before
# wrote (a file of one row before the first), which it replaces; with
# TN_BENCH_COMMAND=partitioned, both sides write a folder of files, one for
# each value of the table's fourth column (PARTITION_BY: 300 of them in the
# spread table), DuckDB's as Parquet with zstd. The machine's load is printed
# before the runs and after them. With TN_BENCH_PROFILE=1, after each size's
# runs one more of each side under bench/busy_profile.sh: the processors its
# threads kept busy, sample by sample (TN_BUSY_INTERVAL, 0.05 s), and each
# group of threads' processor, runnable and asleep seconds
# (TN_BENCH_PROFILE=summary: only those). Each of TN_BENCH_OTHERS' files (of
# a convert or a COPY to one file) is compared with tn's, byte for byte.
# Needs a release build (scripts/build.sh release).
#
# Environment: TN_BENCH_DATA (a directory that keeps the generated Parquet
# inputs between runs, as <table>_<rows>.parquet), TN_BENCH_OTHERS (more `tn`
# binaries, separated by spaces, timed in the same alternation: "other1", ...).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
read -r -a others <<<"${TN_BENCH_OTHERS:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
table="${TN_BENCH_TABLE:-generated}"
data="${TN_BENCH_DATA:-$work}"
mkdir -p "$data"
sizes=("$@")
if [ ${#sizes[@]} -eq 0 ]; then
  case "$table" in
    flights) sizes=(3000000 30000000) ;;
    spread) sizes=(20000000 200000000) ;;
    *) sizes=(1000000 10000000) ;;
  esac
fi

runs="${TN_BENCH_RUNS:-5}"
command="${TN_BENCH_COMMAND:-convert}"
# shellcheck source=bench/shapes.sh
. "$root/bench/shapes.sh"

# Runs a command under /usr/bin/time; appends "seconds cpu_seconds peak_kib
# minor_faults voluntary_switches involuntary_switches" to $1's file.
measure() {
  local into="$1"
  shift
  /usr/bin/time -f "%e %U %S %M %R %w %c" -o "$work/time" "$@" >/dev/null
  awk '{ printf "%s %.2f %s %s %s %s\n", $1, $2 + $3, $4, $5, $6, $7 }' "$work/time" >>"$into"
}

# The median of each column of a file of measurements, as the table prints them.
medians() {
  for column in 1 2 3 4 5 6; do
    sort -n -k"$column","$column" "$1" | awk -v c="$column" '{ v[NR] = $c } END { m = v[int((NR + 1) / 2)]; if (c == 3) printf "%d ", m / 1024; else printf "%s ", m }'
  done
  echo
}

# Prints one side's line: rows, what, then its medians with the busy processors.
line() {
  local rows="$1" what="$2" sec cpu mib faults voluntary involuntary
  read -r sec cpu mib faults voluntary involuntary < <(medians "$3")
  printf '%-10s %-28s %10s %10s %6.1f %10s %10s %10s %10s\n' "$rows" "$what" "$sec" "$cpu" \
    "$(awk -v c="$cpu" -v s="$sec" 'BEGIN { print c / s }')" "$mib" "$faults" "$voluntary" "$involuntary"
}

# Prints the line of one side's medians over another's.
ratios() {
  local rows="$1" what="$2" a b
  a="$(medians "$3")" b="$(medians "$4")"
  awk -v r="$rows" -v w="$what" -v a="$a" -v b="$b" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "%-10s %-28s %9.2fx %9.2fx %5.2fx %9.2fx %9.2fx %9.2fx %9.2fx\n", r, w, x[1] / y[1], x[2] / y[2],
      (x[2] / x[1]) / (y[2] / y[1]), x[3] / y[3], x[4] / y[4], x[5] / y[5], x[6] / y[6] }'
}

# What `tn` is given to write $work/data.tarnel (or the folder $work/parts,
# its files cut by the column $1) from $work/data.parquet, into `write_args`.
set_write_args() {
  local from="FROM read_parquet('$work/data.parquet')"
  case "$command" in
    convert) write_args=(convert -q "$work/data.parquet") ;;
    copy | copy_onto) write_args=(query "$work/seed.tarnel" -s "COPY ($from) TO '$work/data.tarnel' (FORMAT tarnel)") ;;
    partitioned)
      write_args=(query "$work/seed.tarnel" -s "COPY ($from) TO '$work/parts' (FORMAT tarnel, PARTITION_BY ($1))") ;;
  esac
}
# DuckDB's side for the input $1, cut by the column $2.
duckdb_copy() {
  if [ "$command" = partitioned ]; then
    echo "COPY (FROM read_parquet('$1')) TO '$work/parts' (FORMAT parquet, COMPRESSION zstd, PARTITION_BY ($2))"
  else
    echo "COPY (FROM read_parquet('$1')) TO '$work/copy.parquet' (FORMAT parquet, COMPRESSION zstd)"
  fi
}
# Clears what the last run wrote; with copy_onto, tn's target stays (or is
# seeded with one row) for the next run to replace.
clean_outputs() {
  rm -rf "$work/copy.parquet" "$work/parts"
  if [ "$command" = copy_onto ]; then
    [ -f "$work/data.tarnel" ] || cp "$work/seed.tarnel" "$work/data.tarnel"
  else
    rm -f "$work/data.tarnel"
  fi
}
# The file one side wrote, kept as $1's to compare (a convert's or a COPY's to one file).
keep_output() {
  if [ ${#others[@]} -gt 0 ] && { [ "$command" = convert ] || [ "$command" = copy ]; }; then
    mv "$work/data.tarnel" "$work/kept_$1.tarnel"
  fi
}
if [ "$command" != convert ]; then
  "$sql" "COPY (SELECT 1 AS one) TO '$work/seed.parquet' (FORMAT parquet)" >/dev/null
  "$tn" convert -q "$work/seed.parquet"
fi

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

printf '%-10s %-28s %10s %10s %6s %10s %10s %10s %10s\n' rows "what (median of $runs)" seconds cpu_s busy peak_MiB \
  minflt voluntary involuntary
for rows in "${sizes[@]}"; do
  input="$data/${table}_$rows.parquet"
  if [ ! -f "$input" ]; then
    if [ "$table" = realistic ] || [ "$table" = flights ]; then
      table_sql "$table" "$rows" >"$work/table.sql"
      # The convert's flights are the five columns of a real flights table: no fare.
      columns='*'
      if [ "$table" = flights ]; then columns='* EXCLUDE (fare)'; fi
      "$sql" "COPY (SELECT $columns FROM ($(cat "$work/table.sql"))) TO '$input.part' (FORMAT parquet)"
    elif [ "$table" = spread ]; then
      "$sql" "COPY ($(table_sql spread "$rows")) TO '$input.part' (FORMAT parquet, COMPRESSION zstd)"
    else
      "$sql" "COPY (SELECT i AS id, (i * 7919) % 1000003 AS code, i / 3.0 AS ratio,
                           'name-' || (i % 50000) AS name,
                           TIMESTAMP '2020-01-01' + to_seconds(i) AS ts
                    FROM range($rows) t(i)) TO '$input.part' (FORMAT parquet)"
    fi
    mv "$input.part" "$input"
  fi
  # The tarnel file goes beside the name tn converts, in the work directory.
  ln -sf "$input" "$work/data.parquet"
  by="$("$sql" "SELECT name FROM parquet_schema('$input') WHERE num_children IS NULL LIMIT 1 OFFSET 3" | awk 'NF { v = $0 } END { print v }')"
  set_write_args "$by"
  : >"$work/duckdb" && : >"$work/tn"
  for i in "${!others[@]}"; do : >"$work/other$i"; done
  # Alternating, so that a change in the machine's load falls on both.
  for _ in $(seq "$runs"); do
    clean_outputs
    measure "$work/duckdb" "$sql" "$(duckdb_copy "$input" "$by")"
    clean_outputs
    measure "$work/tn" "$tn" "${write_args[@]}"
    keep_output tn
    for i in "${!others[@]}"; do
      clean_outputs
      measure "$work/other$i" "${others[$i]}" "${write_args[@]}"
      keep_output "other$i"
    done
  done
  for i in "${!others[@]}"; do
    if [ -f "$work/kept_tn.tarnel" ]; then
      if cmp -s "$work/kept_tn.tarnel" "$work/kept_other$i.tarnel"; then
        echo "other$((i + 1))'s file: the same bytes as tn's"
      else
        echo "other$((i + 1))'s file: NOT the same bytes as tn's"
      fi
    fi
  done
  rm -f "$work"/kept_*.tarnel
  line "$rows" "duckdb COPY to parquet zstd" "$work/duckdb"
  line "$rows" "tn $command" "$work/tn"
  for i in "${!others[@]}"; do line "$rows" "other$((i + 1)) $command" "$work/other$i"; done
  ratios "$rows" "tn / duckdb" "$work/tn" "$work/duckdb"
  for i in "${!others[@]}"; do ratios "$rows" "other$((i + 1)) / duckdb" "$work/other$i" "$work/duckdb"; done
  if [ -n "${TN_BENCH_PROFILE:-}" ]; then
    timeline=1
    [ "$TN_BENCH_PROFILE" != summary ] || timeline=0
    clean_outputs
    echo "busy processors, duckdb COPY to parquet zstd, $rows rows:"
    TN_BUSY_TIMELINE=$timeline "$root/bench/busy_profile.sh" "$sql" "$(duckdb_copy "$input" "$by")"
    clean_outputs
    echo "busy processors, tn $command, $rows rows:"
    TN_BUSY_TIMELINE=$timeline "$root/bench/busy_profile.sh" "$tn" "${write_args[@]}"
    for i in "${!others[@]}"; do
      clean_outputs
      echo "busy processors, other$((i + 1)) $command, $rows rows:"
      TN_BUSY_TIMELINE=$timeline "$root/bench/busy_profile.sh" "${others[$i]}" "${write_args[@]}"
    done
  fi
  clean_outputs
  rm -f "$work/data.parquet"
  [ -n "${TN_BENCH_DATA:-}" ] || rm -f "$input"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
