#!/usr/bin/env bash
# bench/address_space_sweep.sh [step_kib] [runs] : seven commands, each under
# every limit on the address space (`ulimit -v`) from the least at which
# `tn --version` runs to the least at which the command succeeds (both found
# first, by bisection), in steps of `step_kib` (default 5,000), `runs` runs
# at each limit (default 1). Not a test (it runs for a long while); the suite
# keeps a short sweep around each threshold (tarnel-tui's resource-limits test).
#
# The commands:
#   tree      `tn tree array` of a 3M-row file of flights (testing/data/flights_table.sql);
#   sum       a sum over a glob of 5,000 files of 100 rows;
#   hive      a filtered query over 5,000 files of a hive tree of 10,000;
#   copy      a COPY of the 3M rows PARTITION_BY (origin) (some 300 values);
#   plain     a COPY of the 3M rows to one file;
#   convert   `tn convert` of the 3M rows as Parquet;
#   types     `tn convert` of a Parquet file of many column types
#             (testing/data/many_types_table.sql).
#
# Each run ends in one of: success (status 0); error (status 1, exactly one
# line on standard error, starting "Error:"); stop (status 101, one line
# naming the allocation: "memory allocation of N bytes failed"); signal;
# uncaught (the bare "uncaught exception"); other (any other ending, or a
# temporary file ".…tmp-…" left behind). Prints each bad run (signal,
# uncaught, other: limit, status, the last lines of standard error), then per
# command its range and the counts of endings. Exits 1 when a run was bad.
#
# Environment: TN (the `tn` to sweep; default this checkout's release build,
# built first); TN_SWEEP_ONLY, an extended regular expression, picks commands
# by name; TN_SWEEP_DATA keeps the generated files for the next run;
# TN_SWEEP_TIMEOUT (120) the seconds one run may take; TN_SWEEP_JOBS (1) how
# many commands are swept at once; TN_SWEEP_ROWS (3000000) the flights' rows;
# TN_SWEEP_TABLE, another table of testing/data in their place (named
# flights all the same), and TN_SWEEP_PARTITION (origin) the COPY's column;
# TN_SWEEP_RANDOM, "low-high:runs", runs each command `runs` times at limits
# drawn between `low` and `high` KiB instead of stepping; TN_SWEEP_THREADS,
# worker-thread counts ("1 2 16 64") of which each run takes one at random.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
step="${1:-5000}" runs="${2:-1}"
if [ -z "${TN:-}" ]; then TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null; fi
tn="${TN:-$root/build/release/tarnel-tui/tn}"
sql="$(dirname "$tn")/tn-duckdb-sql"
[ -x "$sql" ] || sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
limit_seconds="${TN_SWEEP_TIMEOUT:-120}"
jobs="${TN_SWEEP_JOBS:-1}"
only="${TN_SWEEP_ONLY:-}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-sweep.XXXXXX")"
trap 'rm -rf "$work"' EXIT
data="${TN_SWEEP_DATA:-$work/data}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

# The data, made once (kept with TN_SWEEP_DATA).
if [ ! -f "$data/flights.tarnel" ]; then
  sed "s/{rows}/${TN_SWEEP_ROWS:-3000000}/" "$root/testing/data/${TN_SWEEP_TABLE:-flights_table.sql}" |
    grep -v '^ *--' >"$work/table.sql"
  "$sql" "COPY ($(cat "$work/table.sql")) TO '$data/flights.parquet' (FORMAT parquet, COMPRESSION zstd)" >/dev/null
  "$tn" convert -q "$data/flights.parquet"
fi
if [ ! -d "$data/g" ]; then
  "$sql" "COPY (SELECT i AS id, i % 7 AS v FROM range(100) t(i)) TO '$data/seed.parquet' (FORMAT parquet)" >/dev/null
  "$tn" convert -q "$data/seed.parquet"
  mkdir -p "$data/g.part"
  for i in $(seq 0 4999); do cp "$data/seed.tarnel" "$data/g.part/f$i.tarnel"; done
  mv "$data/g.part" "$data/g"
fi
if [ ! -d "$data/many/t10k" ]; then
  rm -rf "$data/many" && mkdir -p "$data/many"
  "$tn" query "$data/seed.tarnel" -s "COPY (SELECT i AS id, i % 10000 AS p, (hash(i) % 400)::INTEGER - 60 AS delay
    FROM range(1000000) t(i)) TO '$data/many/t10k' (FORMAT tarnel, PARTITION_BY (p))" >/dev/null
fi
if [ ! -f "$data/types.parquet" ]; then
  sed "s/{rows}/300000/" "$root/testing/data/many_types_table.sql" | grep -v '^ *--' >"$work/types.sql"
  "$sql" "COPY ($(cat "$work/types.sql")) TO '$data/types.parquet' (FORMAT parquet)" >/dev/null
fi

commands=()
for command in tree sum hive copy plain convert types; do
  [[ -z $only || $command =~ $only ]] && commands+=("$command")
done

# Runs one command in its own directory `$2` (the files it writes are made anew).
run_command() {
  local command="$1" dir="$2" run=(timeout --kill-after=5 "$limit_seconds" "$tn")
  case "$command" in
    tree) "${run[@]}" tree array "$data/flights.tarnel" ;;
    sum) (cd "$data" && "${run[@]}" query seed.tarnel -s "SELECT sum(v), count(*) FROM read_tarnel('g/*.tarnel')") ;;
    hive) (cd "$data" && "${run[@]}" query seed.tarnel -s \
      "SELECT count(*), sum(delay) FROM read_tarnel('many/t10k/p=*[02468]/*.tarnel') WHERE delay > 100") ;;
    copy) rm -rf "$dir/pm" && (cd "$dir" && "${run[@]}" query "$data/flights.tarnel" -s \
      "COPY (SELECT * FROM data) TO 'pm' (FORMAT tarnel, PARTITION_BY (${TN_SWEEP_PARTITION:-origin}))") ;;
    plain) rm -f "$dir/p.tarnel" && (cd "$dir" && "${run[@]}" query "$data/flights.tarnel" -s \
      "COPY (SELECT * FROM data) TO 'p.tarnel' (FORMAT tarnel)") ;;
    convert) rm -f "$dir/flights.tarnel" && "${run[@]}" convert -q "$dir/flights.parquet" ;;
    types) rm -f "$dir/types.tarnel" && "${run[@]}" convert -q "$dir/types.parquet" ;;
  esac
}

# Runs `$1` under a limit of `$3` KiB in `$2`, with `$4` worker threads if
# given; prints how it ended and its status.
ending() {
  local command="$1" dir="$2" kib="$3" threads="${4:-}" status=0
  (ulimit -v "$kib"; [ -z "$threads" ] || export TARNEL_WORKER_THREADS="$threads"
   run_command "$command" "$dir" >/dev/null 2>"$dir/err" </dev/null) || status=$?
  local lines
  lines="$(wc -l <"$dir/err")"
  if [ -n "$(find "$dir" -name '.*tmp-*' -print -quit)" ]; then
    find "$dir" -name '.*tmp-*' -exec rm -rf {} +
    echo "other $status (temporary left)"
  elif grep -q "uncaught exception" "$dir/err"; then
    echo "uncaught $status"
  elif [ "$status" -eq 0 ]; then
    echo "success 0"
  elif [ "$status" -eq 1 ] && [ "$lines" -eq 1 ] && grep -q "^Error: " "$dir/err"; then
    echo "error 1"
  elif [ "$status" -eq 101 ] && [ "$lines" -eq 1 ] && grep -qE "memory allocation of [0-9]+ bytes failed" "$dir/err"; then
    echo "stop 101"
  elif [ "$status" -gt 128 ] && [ "$status" -le 192 ] && [ "$status" -ne 137 ]; then
    echo "signal $status"
  else
    echo "other $status"
  fi
}

# The least limit, between `$2` and `$3`, at which `$1` (a command, or
# "version") succeeds, to within `step`.
least_succeeding() {
  local command="$1" dir="$2" low="$3" high="$4"
  while ((high - low > step)); do
    local mid=$(((low + high) / 2)) ended
    if [ "$command" = version ]; then
      if (ulimit -v "$mid"; "$tn" --version >/dev/null 2>&1); then high="$mid"; else low="$mid"; fi
    else
      ended="$(ending "$command" "$dir" "$mid")"
      if [ "${ended%% *}" = success ]; then high="$mid"; else low="$mid"; fi
    fi
  done
  echo "$high"
}

# The first line of a report and its last two, on one line.
last_lines() { awk 'NR == 1 { print; next } { tail[NR % 2] = $0 } END { if (NR > 2) print tail[(NR - 1) % 2]; if (NR > 1) print tail[NR % 2] }' "$1" | tr '\n' '|' | head -c 400; }

# Sweeps one command, writing "kib ending status" lines to `$dir/endings` and
# each bad run's stderr tail to `$dir/bad`.
sweep() {
  local command="$1" dir="$work/$1"
  mkdir -p "$dir"
  case "$command" in
    convert) ln "$data/flights.parquet" "$dir/" 2>/dev/null || cp "$data/flights.parquet" "$dir/" ;;
    types) ln "$data/types.parquet" "$dir/" 2>/dev/null || cp "$data/types.parquet" "$dir/" ;;
  esac
  : >"$dir/endings"
  : >"$dir/bad"
  local high=4000000
  if [ "$(ending "$command" "$dir" "$high")" != "success 0" ]; then
    echo "$command: no success under $high KiB: $(last_lines "$dir/err")" >"$dir/bad"
    return
  fi
  local limits=() to
  if [ -n "${TN_SWEEP_RANDOM:-}" ]; then
    local low="${TN_SWEEP_RANDOM%%-*}" rest="${TN_SWEEP_RANDOM#*-}"
    to="${rest%%:*}"
    echo "$low $to" >"$dir/range"
    for ((run = 0; run < ${rest#*:}; ++run)); do limits+=($((low + (RANDOM * 32768 + RANDOM) % (to - low + 1)))); done
  else
    to="$(least_succeeding "$command" "$dir" "$from" "$high")"
    echo "$from $to" >"$dir/range"
    for ((kib = from; kib <= to; kib += step)); do
      for ((run = 0; run < runs; ++run)); do limits+=("$kib"); done
    done
  fi
  local thread_counts
  read -r -a thread_counts <<<"${TN_SWEEP_THREADS:-}"
  for kib in "${limits[@]}"; do
    local ended threads=""
    ((${#thread_counts[@]} == 0)) || threads="${thread_counts[RANDOM % ${#thread_counts[@]}]}"
    ended="$(ending "$command" "$dir" "$kib" "$threads")"
    echo "$kib $ended" >>"$dir/endings"
    case "${ended%% *}" in
      signal | uncaught | other)
        printf '%8d KiB %-8s %s%s: %s\n' "$kib" "$command" "$ended" "${threads:+ ($threads threads)}" \
          "$(last_lines "$dir/err")" >>"$dir/bad" ;;
    esac
  done
}

from="$(least_succeeding version "$work" 1000 4000000)"
running=0
for command in "${commands[@]}"; do
  sweep "$command" &
  if ((++running >= jobs)); then wait -n; running=$((running - 1)); fi
done
wait

echo "== from the least limit at which 'tn --version' runs ($from KiB) to each command's least success, steps of $step KiB, $runs run(s) each"
bad=0
for command in "${commands[@]}"; do
  if [ -s "$work/$command/bad" ]; then bad=1; cat "$work/$command/bad"; fi
done
echo
printf '| %-8s | %-17s | %7s | %10s | %4s | %6s | %8s | %5s |\n' command "limits (KiB)" success "error line" stop signal uncaught other
printf '|%s|\n' "----------|-------------------|---------|------------|------|--------|----------|-------"
for command in "${commands[@]}"; do
  [ -f "$work/$command/range" ] || continue
  read -r low high <"$work/$command/range"
  count() { awk -v e="$1" '$2 == e { n++ } END { print n + 0 }' "$work/$command/endings"; }
  printf '| %-8s | %-17s | %7d | %10d | %4d | %6d | %8d | %5d |\n' "$command" "$low-$high" "$(count success)" \
    "$(count error)" "$(count stop)" "$(count signal)" "$(count uncaught)" "$(count other)"
done
exit "$bad"
