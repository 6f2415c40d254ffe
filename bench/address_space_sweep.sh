#!/usr/bin/env bash
# bench/address_space_sweep.sh [step_kib] [runs] : commands under limits on
# the address space (`ulimit -v`). Not a test (it runs for a long while);
# the suite keeps a short sweep around each threshold (tarnel-tui's
# address-space sweep test).
#
# Stepped (the default): each command under every limit from the least at
# which `tn --version` runs to the least at which the command succeeds (both
# found first, by bisection), in steps of `step_kib` (default 5,000), `runs`
# runs at each limit (default 1).
#
# Random (TN_SWEEP_RANDOM=N): N runs, each of a command picked at random,
# under a limit picked at random between TN_SWEEP_LOW and TN_SWEEP_HIGH KiB
# (200,000 and 310,000), with TARNEL_WORKER_THREADS picked from
# TN_SWEEP_THREADS ("1 2 16 64"); the endings are counted per command and
# thread count. Commands: mixcopy, widecopy and mixconvert unless TN_SWEEP_ONLY
# says.
#
# The commands:
#   tree        `tn tree array` of a 3M-row file of flights (testing/data/flights_table.sql);
#   sum         a sum over a glob of 5,000 files of 100 rows;
#   hive        a filtered query over 5,000 files of a hive tree of 10,000;
#   copy        a COPY of the 3M rows PARTITION_BY (origin) (some 300 values);
#   plain       a COPY of the 3M rows to one file;
#   convert     `tn convert` of the 3M rows as Parquet;
#   types       `tn convert` of a Parquet file of many column types
#               (testing/data/many_types_table.sql);
#   mixcopy     a COPY PARTITION_BY (p) (100 values) of 200,000 rows of six
#               columns (integers, text with nulls, doubles, timestamps, booleans);
#   widecopy    the same COPY with p taking 1,000 values;
#   mixconvert  `tn convert` of those rows as Parquet;
#   onto        a COPY of 3M rows of two integers onto an existing file of
#               1,000 rows, which a run that fails must leave as it was
#               (picked by TN_SWEEP_ONLY only; random limits of 200,000-
#               250,000 KiB and 1-12 threads are where it ran out after the
#               file was in place).
#
# Each run ends in one of: success (status 0, and what it wrote holds every
# row of its input); error (status 1, exactly one line on standard error,
# starting "Error:", holding neither DuckDB's raw JSON nor a failed
# allocation with more than its own words); stop (status 101, one line);
# signal; uncaught (the bare "uncaught exception"); other (any other
# ending, a temporary file ".…tmp-…" left behind, or a success with rows
# missing). Prints each bad run (signal, uncaught, other: limit, status,
# the last lines of standard error), each stop's text (its numbers as N)
# with its count, then per command its range (or thread count) and the
# counts of endings. Exits 1 when a run was bad. A stop is a bad run only where docs/behaviour.md does
# not list it: read the texts.
#
# Environment: TN (the `tn` to sweep; default this checkout's release build,
# built first); TN_SWEEP_ONLY, an extended regular expression, picks commands
# by name; TN_SWEEP_DATA keeps the generated files for the next run;
# TN_SWEEP_TIMEOUT (120) the seconds one run may take; TN_SWEEP_JOBS (1) how
# many commands (random: runs) go at once; TN_SWEEP_ROWS (3000000) the
# flights' rows; TN_SWEEP_TABLE, another table of testing/data in their place
# (named flights all the same), and TN_SWEEP_PARTITION (origin) the COPY's
# column.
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

random_runs="${TN_SWEEP_RANDOM:-0}"
if ((random_runs > 0)); then all="mixcopy widecopy mixconvert"; else all="tree sum hive copy plain convert types"; fi
commands=()
for command in tree sum hive copy plain convert types mixcopy widecopy mixconvert onto; do
  if [[ -n $only && $command =~ $only ]] || [[ -z $only && " $all " == *" $command "* ]]; then commands+=("$command"); fi
done
# Whether a command picked reads the data `$1` stands for.
needs() { [[ " ${commands[*]} " =~ \ ($1)\  ]]; }

# The data, made once (kept with TN_SWEEP_DATA).
if needs "tree|copy|plain|convert" && [ ! -f "$data/flights.tarnel" ]; then
  sed "s/{rows}/${TN_SWEEP_ROWS:-3000000}/" "$root/testing/data/${TN_SWEEP_TABLE:-flights_table.sql}" |
    grep -v '^ *--' >"$work/table.sql"
  "$sql" "COPY ($(cat "$work/table.sql")) TO '$data/flights.parquet' (FORMAT parquet, COMPRESSION zstd)" >/dev/null
  "$tn" convert -q "$data/flights.parquet"
fi
if needs "sum|hive" && [ ! -d "$data/g" ]; then
  "$sql" "COPY (SELECT i AS id, i % 7 AS v FROM range(100) t(i)) TO '$data/seed.parquet' (FORMAT parquet)" >/dev/null
  "$tn" convert -q "$data/seed.parquet"
  mkdir -p "$data/g.part"
  for i in $(seq 0 4999); do cp "$data/seed.tarnel" "$data/g.part/f$i.tarnel"; done
  mv "$data/g.part" "$data/g"
fi
if needs "hive" && [ ! -d "$data/many/t10k" ]; then
  rm -rf "$data/many" && mkdir -p "$data/many"
  "$tn" query "$data/seed.tarnel" -s "COPY (SELECT i AS id, i % 10000 AS p, (hash(i) % 400)::INTEGER - 60 AS delay
    FROM range(1000000) t(i)) TO '$data/many/t10k' (FORMAT tarnel, PARTITION_BY (p))" >/dev/null
fi
if needs "types" && [ ! -f "$data/types.parquet" ]; then
  sed "s/{rows}/300000/" "$root/testing/data/many_types_table.sql" | grep -v '^ *--' >"$work/types.sql"
  "$sql" "COPY ($(cat "$work/types.sql")) TO '$data/types.parquet' (FORMAT parquet)" >/dev/null
fi
if needs "onto" && [ ! -f "$data/onto_old.tarnel" ]; then
  "$sql" "COPY (SELECT range AS i, range * 3 AS j FROM range(1000)) TO '$data/onto_old.parquet' (FORMAT parquet)" >/dev/null
  "$tn" convert -q "$data/onto_old.parquet"
fi
if needs "mixcopy|widecopy|mixconvert" && [ ! -f "$data/mixed.tarnel" ]; then
  "$sql" "COPY (SELECT i AS id, (i % 100)::INTEGER AS p, CASE WHEN i % 7 = 0 THEN NULL ELSE 'name_' || (i % 5000) END AS s,
    i * 0.25 AS x, TIMESTAMP '2024-01-01' + to_seconds(i) AS t, i % 3 = 0 AS b FROM range(200000) t(i))
    TO '$data/mixed.parquet' (FORMAT parquet)" >/dev/null
  "$tn" convert -q "$data/mixed.parquet"
fi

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
    mixcopy) rm -rf "$dir/pm" && (cd "$dir" && "${run[@]}" query "$data/mixed.tarnel" -s \
      "COPY (SELECT * FROM data) TO 'pm' (FORMAT tarnel, PARTITION_BY (p))") ;;
    widecopy) rm -rf "$dir/pm" && (cd "$dir" && "${run[@]}" query "$data/mixed.tarnel" -s \
      "COPY (SELECT * REPLACE ((id % 1000)::INTEGER AS p) FROM data) TO 'pm' (FORMAT tarnel, PARTITION_BY (p))") ;;
    mixconvert) rm -f "$dir/mixed.tarnel" && "${run[@]}" convert -q "$dir/mixed.parquet" ;;
    onto) cp "$data/onto_old.tarnel" "$dir/o.tarnel" && (cd "$dir" && "${run[@]}" query "$data/onto_old.tarnel" -s \
      "COPY (SELECT range AS i, range * 3 AS j FROM range(3000000)) TO 'o.tarnel' (FORMAT tarnel)") ;;
  esac
}

# The Parquet input of a command that writes rows, and the files it writes
# (read_tarnel's glob, in its directory); nothing for the others.
input_of() {
  case "$1" in
    copy | convert) echo "$data/flights.parquet" ;;
    types) echo "$data/types.parquet" ;;
    mixcopy | widecopy | mixconvert) echo "$data/mixed.parquet" ;;
  esac
}
written_by() {
  case "$1" in
    copy | mixcopy | widecopy) echo "pm/*/*.tarnel" ;;
    convert) echo flights.tarnel ;;
    types) echo types.tarnel ;;
    mixconvert) echo mixed.tarnel ;;
  esac
}
# The rows of the Parquet file `$1`, counted once.
rows_of_input() {
  local counted="$data/$(basename "$1").rows"
  if [ ! -s "$counted" ]; then
    # Counted into a variable first: in a pipeline's redirection $BASHPID is
    # the pipeline's subshell's, not the one `mv` below is given.
    local rows
    rows="$("$sql" "SELECT count(*) FROM read_parquet('$1')" | grep -xE '[0-9]+')"
    echo "$rows" >"$counted.$BASHPID"
    mv "$counted.$BASHPID" "$counted"
  fi
  cat "$counted"
}
# Whether what `$1` wrote in `$2` holds every row of its input.
wrote_every_row() {
  local command="$1" dir="$2" input glob any
  if [ "$command" = onto ]; then
    [ "$("$tn" query "$dir/o.tarnel" -s "SELECT count(*) AS n FROM data" 2>/dev/null |
      sed -n 's/^ *"n": \([0-9]*\).*/\1/p')" = 3000000 ]
    return
  fi
  input="$(input_of "$command")"
  [ -n "$input" ] || return 0
  glob="$(written_by "$command")"
  any="$(cd "$dir" && compgen -G "$glob" | head -n 1)" || return 1
  local rows
  rows="$(cd "$dir" && "$tn" query "$any" -s "SELECT count(*) AS n FROM read_tarnel('$glob')" 2>/dev/null |
    sed -n 's/^ *"n": \([0-9]*\).*/\1/p')"
  [ "$rows" = "$(rows_of_input "$input")" ]
}

# Runs `$1` under a limit of `$3` KiB in `$2`, with `$4` worker threads
# when given; prints how it ended and its status.
ending() {
  local command="$1" dir="$2" kib="$3" threads="${4:-}" status=0
  (ulimit -v "$kib"; [ -z "$threads" ] || export TARNEL_WORKER_THREADS="$threads"
    run_command "$command" "$dir" >/dev/null 2>"$dir/err" </dev/null) || status=$?
  local lines
  lines="$(wc -l <"$dir/err")"
  if [ -n "$(find "$dir" -name '.*tmp-*' -print -quit)" ]; then
    find "$dir" -name '.*tmp-*' -exec rm -rf {} +
    echo "other $status (temporary left)"
  elif [ "$command" = onto ] && [ "$status" -ne 0 ] && ! cmp -s "$data/onto_old.tarnel" "$dir/o.tarnel"; then
    echo "other $status (earlier file replaced)"
  elif grep -q "uncaught exception" "$dir/err"; then
    echo "uncaught $status"
  elif [ "$status" -eq 0 ] && ! wrote_every_row "$command" "$dir"; then
    echo "other 0 (rows missing)"
  elif [ "$status" -eq 0 ]; then
    echo "success 0"
  elif [ "$status" -eq 1 ] && [ "$lines" -eq 1 ] && grep -q "^Error: " "$dir/err" &&
    ! grep -q '"exception_type"' "$dir/err" &&
    { ! grep -q "memory allocation of" "$dir/err" || grep -qxE "Error: memory allocation of [0-9]+ bytes failed" "$dir/err"; }; then
    echo "error 1"
  elif [ "$status" -eq 101 ] && [ "$lines" -eq 1 ]; then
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

# A directory `$1` for runs, with the inputs of the conversions, and its
# empty records.
run_dir() {
  mkdir -p "$1"
  for input in flights types mixed; do
    [ -f "$data/$input.parquet" ] || continue
    ln "$data/$input.parquet" "$1/" 2>/dev/null || cp "$data/$input.parquet" "$1/"
  done
  : >"$1/endings"
  : >"$1/bad"
  : >"$1/stops"
  : >"$1/errors"
}

# Records how a run of `$1` under `$3` KiB in `$2` ended (`$4`): a line
# "label kib ending status" in `endings`, a bad run's report in `bad`, a
# stop's text (its numbers as N) in `stops`, an error's (its start) in
# `errors`.
record() {
  local label="$1" dir="$2" kib="$3" ended="$4"
  echo "$label $kib $ended" >>"$dir/endings"
  case "${ended%% *}" in
    signal | uncaught | other)
      printf '%8d KiB %-14s %s: %s\n' "$kib" "$label" "$ended" "$(last_lines "$dir/err")" >>"$dir/bad" ;;
    stop) sed -E 's/[0-9]+/N/g' "$dir/err" >>"$dir/stops" ;;
    error) sed -E 's/[0-9]+/N/g' "$dir/err" | cut -c1-150 >>"$dir/errors" ;;
  esac
}

# Sweeps one command under every limit in steps, in `$work/<command>`.
sweep() {
  local command="$1" dir="$work/$1"
  run_dir "$dir"
  local high=4000000
  if [ "$(ending "$command" "$dir" "$high")" != "success 0" ]; then
    echo "$command: no success under $high KiB: $(last_lines "$dir/err")" >"$dir/bad"
    return
  fi
  local to
  to="$(least_succeeding "$command" "$dir" "$from" "$high")"
  echo "$from $to" >"$dir/range"
  for ((kib = from; kib <= to; kib += step)); do
    for ((run = 0; run < runs; ++run)); do
      record "$command" "$dir" "$kib" "$(ending "$command" "$dir" "$kib")"
    done
  done
}

# `$2` runs of the random sweep, in `$work/random$1`.
sweep_random() {
  local dir="$work/random$1" count="$2" run
  run_dir "$dir"
  for ((run = 0; run < count; ++run)); do
    local command="${commands[RANDOM % ${#commands[@]}]}"
    local threads="${thread_counts[RANDOM % ${#thread_counts[@]}]}"
    local kib=$((low_kib + (RANDOM * 32768 + RANDOM) % (high_kib - low_kib + 1)))
    record "$command/$threads" "$dir" "$kib" "$(ending "$command" "$dir" "$kib" "$threads")"
  done
}

# The counts of endings per label of the runs recorded in `$@` (their
# directories), as a table; `$1` heads the second column and `range` gives
# its value for a label.
endings_table() {
  local heading="$1"
  shift
  printf '| %-14s | %-17s | %7s | %10s | %4s | %6s | %8s | %5s |\n' command "$heading" success "error line" stop signal \
    uncaught other
  printf '|%s|\n' "----------------|-------------------|---------|------------|------|--------|----------|-------"
  cat "${@/%//endings}" | awk '
    { key = $1; if (!(key in seen)) { seen[key] = 1; order[++n] = key } count[key, $3]++ }
    END {
      for (i = 1; i <= n; i++) {
        k = order[i]
        printf "%s %d %d %d %d %d %d\n", k, count[k, "success"], count[k, "error"], count[k, "stop"],
          count[k, "signal"], count[k, "uncaught"], count[k, "other"]
      }
    }' | sort -t/ -k1,1 -k2,2n | while read -r label success error stop signal uncaught other; do
      printf '| %-14s | %-17s | %7d | %10d | %4d | %6d | %8d | %5d |\n' "${label%%/*}" "$(range "$label")" "$success" \
        "$error" "$stop" "$signal" "$uncaught" "$other"
    done
}

bad=0
# What the runs recorded in the directories `$@` did wrong, and the texts
# of their stops and errors.
report_runs() {
  for dir in "$@"; do
    if [ -s "$dir/bad" ]; then bad=1; cat "$dir/bad"; fi
  done
  for texts in stops errors; do
    [ -n "$(cat "${@/%//$texts}")" ] || continue
    echo "$texts:"
    cat "${@/%//$texts}" | sort | uniq -c | sort -rn
  done
  echo
}

if ((random_runs > 0)); then
  read -ra thread_counts <<<"${TN_SWEEP_THREADS:-1 2 16 64}"
  low_kib="${TN_SWEEP_LOW:-200000}" high_kib="${TN_SWEEP_HIGH:-310000}"
  dirs=()
  for ((job = 0; job < jobs; ++job)); do
    share=$(((random_runs + jobs - 1 - job) / jobs))
    ((share > 0)) || continue
    dirs+=("$work/random$job")
    sweep_random "$job" "$share" &
  done
  wait
  echo "== $random_runs runs under random limits of $low_kib-$high_kib KiB, TARNEL_WORKER_THREADS of ${thread_counts[*]}"
  report_runs "${dirs[@]}"
  range() { echo "${1#*/} threads"; }
  endings_table "worker threads" "${dirs[@]}"
  exit "$bad"
fi

from="$(least_succeeding version "$work" 1000 4000000)"
running=0
for command in "${commands[@]}"; do
  sweep "$command" &
  if ((++running >= jobs)); then wait -n; running=$((running - 1)); fi
done
wait

echo "== from the least limit at which 'tn --version' runs ($from KiB) to each command's least success, steps of $step KiB, $runs run(s) each"
dirs=()
for command in "${commands[@]}"; do dirs+=("$work/$command"); done
report_runs "${dirs[@]}"
range() { [ -f "$work/$1/range" ] && tr ' ' '-' <"$work/$1/range"; }
endings_table "limits (KiB)" "${dirs[@]}"
exit "$bad"
