#!/usr/bin/env bash
# bench/against_main.sh OTHER_TN : the shapes of the benches that a user
# meets, this checkout's tn against another build, alternating.
#
# A change to a read or write road runs this against the main before it
# lands (OTHER_TN: the main's build/release/tarnel-tui/tn), and its figures go
# in bench/RESULTS.md and the issue's note. Groups of shapes, TN_BENCH_GROUPS
# ("flights random wide write partitions fetch") picking them:
#   flights     the filtered scans of bench/filter_selectivity.sh over its
#               flights (TN_BENCH_FLIGHT_ROWS, 30,000,000 rows): each
#               column's filters at every share of rows kept, each asking
#               count(*), one column and every column, and its fixed queries;
#   random      the random filters of bench/random_filters_vs_duckdb.sh,
#               TN_BENCH_FILTERS (75) of each of its tables
#               (TN_BENCH_FILTER_TABLES, its own), `SELECT count(*) ... WHERE`
#               each: a line per table, the sum of the filters' medians, with
#               the three filters of the highest ratio below it;
#   wide        tables of TN_BENCH_WIDTHS (1,000, 3,000 and 6,000) integer
#               and string columns and one of a struct of
#               TN_BENCH_STRUCT_FIELDS (1,000) fields, TN_BENCH_WIDE_ROWS
#               (2,000) rows: SELECT *, half the columns, a filter on one
#               column beside every column, count(*), SELECT * with its JSON
#               (the whole process), inspect, tree layout, tree array,
#               segments, browse's first frame (in tmux), convert, a COPY to
#               one file and a COPY partitioned into 8 files;
#   write       convert and a COPY to one file of bench/convert_vs_duckdb.sh's
#               spread table (testing/data/spread_table.sql,
#               TN_BENCH_WRITE_ROWS, 20,000,000 rows);
#   partitions  bench/many_partitions.sh's COPY into 3,000 files
#               (testing/data/partitions_table.sql, TN_BENCH_PARTITION_ROWS,
#               300,000 rows);
#   fetch       bench/fetch_rows_vs_parquet.sh's 1,000 scattered rows by
#               file_row_number (TN_BENCH_FETCH_ROWS, 1,000,000 rows);
#   output      tn query's JSON of large results written to a file, whole
#               processes (bench/query_output.sh's shapes): a third of the
#               rows of the flights table of TN_BENCH_OUTPUT_ROWS
#               (3,000,000) by `SELECT * … LIMIT`, a ninth of them as lists,
#               structs, decimals and bytes, and `SELECT *` of the wide
#               group's widest integer table.
# A query is timed in process (`--timer`: open + query), anything else as
# the seconds of its whole process (its standard output thrown away, but
# for the output group's). Both builds read the files this
# checkout's tn wrote; each writes its own. Medians of TN_BENCH_RUNS (5)
# runs, the two builds alternating and taking turns to go first. One line a
# shape: this build's seconds, OTHER_TN's and their ratio; the last line
# names every shape 1.1x slower or more, and any that failed on either side.
# TN_BENCH_SMALL=1 makes every table small (a tenth or a hundredth of the
# rows, a tenth of the columns, 3 runs), to try the bench in a few minutes;
# the full run is for a quiet machine. TN_BENCH_DATA names a directory that
# keeps the generated inputs for the next run of the same sizes.
# Needs a checkout set up by scripts/setup.sh and OTHER_TN: it builds what it runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -ne 1 ] || [ ! -x "$1" ]; then
  echo "usage: $0 OTHER_TN (the tn of the main before the change)" >&2
  exit 2
fi
other="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
TARNEL_TARGETS="tn tn-duckdb-sql tn-random-filters" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
filters_of="$root/build/release/tarnel-tui/tn-random-filters"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-against-main.XXXXXX")"
socket="tn-against-main-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
data="${TN_BENCH_DATA:-$work/data}"
mkdir -p "$data"
# The full figure, or the small one under TN_BENCH_SMALL=1.
scaled() { if [ "${TN_BENCH_SMALL:-0}" = 1 ]; then echo "$2"; else echo "$1"; fi; }
runs="${TN_BENCH_RUNS:-$(scaled 5 3)}"
flight_rows="${TN_BENCH_FLIGHT_ROWS:-$(scaled 30000000 300000)}"
read -r -a filter_tables <<<"${TN_BENCH_FILTER_TABLES:-$(scaled "1:200000 2:1000000:sorted 3:3000000 4:500000:sorted" \
  "1:20000 2:100000:sorted 3:300000")}"
filters="${TN_BENCH_FILTERS:-$(scaled 75 10)}"
read -r -a widths <<<"${TN_BENCH_WIDTHS:-$(scaled "1000 3000 6000" "100 300 600")}"
struct_fields="${TN_BENCH_STRUCT_FIELDS:-$(scaled 1000 100)}"
wide_rows="${TN_BENCH_WIDE_ROWS:-$(scaled 2000 200)}"
write_rows="${TN_BENCH_WRITE_ROWS:-$(scaled 20000000 200000)}"
partition_rows="${TN_BENCH_PARTITION_ROWS:-$(scaled 300000 30000)}"
fetch_rows="${TN_BENCH_FETCH_ROWS:-$(scaled 1000000 100000)}"
output_rows="${TN_BENCH_OUTPUT_ROWS:-$(scaled 3000000 300000)}"
read -r -a groups <<<"${TN_BENCH_GROUPS:-flights random wide write partitions fetch output}"
# shellcheck source=bench/timing.sh
. "$root/bench/timing.sh"
# shellcheck source=bench/shapes.sh
. "$root/bench/shapes.sh"

# `tn query` needs a file to name where the statement reads others.
"$sql" "COPY (SELECT 1 AS one) TO '$work/anchor.parquet' (FORMAT parquet)" >/dev/null
"$tn" convert -q "$work/anchor.parquet"
anchor="$work/anchor.tarnel"

# Each prints one run's seconds for the build `$1`, or "fail".
# A query over `data` of `file`, in process: open + query.
in_process() {
  if "$1" query "$2" -s "$3" --timer </dev/null 2>"$work/err" >/dev/null; then steps open,query <"$work/err"; else echo fail; fi
}
# The whole process of the build with the arguments after it, its
# standard output into `$into` (/dev/null).
whole() {
  local start end
  start=$(date +%s.%N)
  if ! "$@" </dev/null >"${into:-/dev/null}" 2>"$work/err"; then
    echo fail
    return
  fi
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
# The same, its standard output into a file.
into_file() { into="$work/out.json" whole "$@"; }
# A convert of the Parquet file `$2`, written beside a link to it in a folder of the run's own.
converted() {
  mkdir -p "$work/convert"
  ln -sf "$2" "$work/convert/input.parquet"
  rm -f "$work/convert/input.tarnel"
  whole "$1" convert -q "$work/convert/input.parquet"
}
# A COPY of the query `$3` over `data` of `$2` to one file.
copied() {
  rm -f "$work/copy.tarnel"
  whole "$1" query "$2" -s "COPY ($3) TO '$work/copy.tarnel' (FORMAT tarnel)"
}
# A COPY of the query `$3` over `data` of `$2` into a folder by its column p.
partitioned() {
  rm -rf "$work/parts"
  whole "$1" query "$2" -s "COPY ($3) TO '$work/parts' (FORMAT tarnel, PARTITION_BY (p))"
}
# From `tn browse $2` starting in a terminal of 100 x 30 (tmux) to its first frame.
first_frame() {
  local start end waited=0
  tmux -L "$socket" kill-server 2>/dev/null || true
  start=$(date +%s.%N)
  tmux -L "$socket" -f /dev/null new-session -d -x 100 -y 30 "TERM=xterm-256color $(printf '%q browse %q' "$1" "$2")"
  until tmux -L "$socket" capture-pane -p -t 0 2>/dev/null | grep -q "Layout Info"; do
    waited=$((waited + 1))
    if ! tmux -L "$socket" has-session 2>/dev/null || ((waited > 30000)); then
      echo fail
      return
    fi
    sleep 0.002
  done
  end=$(date +%s.%N)
  tmux -L "$socket" kill-server 2>/dev/null || true
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

# Runs `measure build args...` TN_BENCH_RUNS times for each build, alternating
# and taking turns to go first; leaves "this other" (medians, or "fail") in
# $work/medians.
measured() {
  : >"$work/t.this"
  : >"$work/t.other"
  local run
  for ((run = 0; run < runs; run++)); do
    if ((run % 2 == 0)); then
      "$1" "$tn" "${@:2}" >>"$work/t.this"
      "$1" "$other" "${@:2}" >>"$work/t.other"
    else
      "$1" "$other" "${@:2}" >>"$work/t.other"
      "$1" "$tn" "${@:2}" >>"$work/t.this"
    fi
  done
  local side medians=""
  for side in this other; do
    if grep -q fail "$work/t.$side"; then medians+=" fail"; else medians+=" $(median <"$work/t.$side")"; fi
  done
  echo "$medians" >"$work/medians"
}

: >"$work/slower"
# The line of shape `$1`, this build's seconds `$2` against the other's `$3`.
report() {
  local x="-"
  if [ "$2" = fail ] || [ "$3" = fail ]; then
    echo "$1 (failed)" >>"$work/slower"
  else
    x=$(ratio "$2" "$3")
    if awk -v x="$x" 'BEGIN { exit !(x != "-" && x >= 1.1) }'; then echo "$1 (${x}x)" >>"$work/slower"; fi
  fi
  printf '%-62s %9s %9s %7s\n' "$1" "$2" "$3" "$x"
}
# Times shape `$1` with `measure args...` and prints its line.
shape() {
  measured "${@:2}"
  local this that
  read -r this that <"$work/medians"
  report "$1" "$this" "$that"
}

group_flights() {
  local dir="$data/flights-$flight_rows"
  mkdir -p "$dir"
  if [ ! -f "$dir/data.parquet" ]; then
    "$sql" "COPY ($(table_sql flights "$flight_rows")) TO '$dir/data.parquet' (FORMAT parquet, COMPRESSION zstd)" >/dev/null
  fi
  "$tn" convert -q "$dir/data.parquet"
  local from="read_parquet('$dir/data.parquet')" predicates line column target predicate shape_name fixed f
  mapfile -t predicates < <(selectivity_predicates flights "" "$from")
  for line in "${predicates[@]}"; do
    IFS=$'\t' read -r column target predicate <<<"$line"
    for shape_name in "${selectivity_shapes[@]}"; do
      shape "flights $column $shape_name $target" in_process "$dir/data.tarnel" \
        "$(selectivity_query flights "$column" "$shape_name" "$predicate")"
    done
  done
  mapfile -t fixed < <(selectivity_fixed flights "" "$from" "$flight_rows")
  for f in "${fixed[@]}"; do shape "flights ${f%%|*}" in_process "$dir/data.tarnel" "${f#*|}"; done
}

group_random() {
  local entry seed rows order
  for entry in "${filter_tables[@]}"; do
    IFS=: read -r seed rows order <<<"$entry"
    local name="seed$seed-$rows${order:+-$order}" dir="$data/random-seed$seed-$rows${order:+-$order}"
    mkdir -p "$dir"
    if [ ! -f "$dir/data.parquet" ]; then
      "$sql" "COPY ($("$filters_of" table "$seed" "$rows" $order)) TO '$dir/data.parquet' (FORMAT parquet)" >/dev/null
    fi
    "$tn" convert -q "$dir/data.parquet"
    local drawn f this that timed=0 refused=0 failed=0
    mapfile -t drawn < <("$filters_of" filters "$(random_filter_draw "$seed" "$order")" "$filters")
    : >"$work/filters"
    for f in "${drawn[@]}"; do
      measured in_process "$dir/data.tarnel" "SELECT count(*) FROM data WHERE $f"
      read -r this that <"$work/medians"
      if [ "$this" = fail ] && [ "$that" = fail ]; then
        refused=$((refused + 1))  # neither build takes it
      elif [ "$this" = fail ] || [ "$that" = fail ]; then
        failed=$((failed + 1))
        echo "random $name: a filter failed on one side: $f" >>"$work/slower"
      else
        timed=$((timed + 1))
        printf '%s\t%s\t%s\t%s\n' "$(ratio "$this" "$that")" "$this" "$that" "$f" >>"$work/filters"
      fi
    done
    report "random $name, $timed filters (sums)" "$(awk -F'\t' '{ s += $2 } END { printf "%.4f", s }' "$work/filters")" \
      "$(awk -F'\t' '{ s += $3 } END { printf "%.4f", s }' "$work/filters")"
    sort -t$'\t' -k1,1 -g -r "$work/filters" | head -3 |
      awk -F'\t' '{ printf "    %sx  %s s against %s s: %s\n", $1, $2, $3, $4 }'
    if ((refused + failed > 0)); then echo "    $refused filters refused by both builds, $failed failed on one"; fi
  done
}

# The shapes of one wide table of `kind` (int, str, struct) and `n` columns.
wide_table() {
  local kind="$1" n="$2" dir="$data/wide-$1$2-$wide_rows"
  mkdir -p "$dir"
  [ -f "$dir/w.parquet" ] || wide_parquet "$kind" "$n" "$wide_rows" "$dir/w.parquet"
  "$tn" convert -q "$dir/w.parquet"
  local file="$dir/w.tarnel" label="wide $kind x $n" column="c" key="c0 % 8" filter="c0 < $((wide_rows / 20))"
  case "$kind" in
    str) key="ascii(right(c0, 1)) % 8" filter="c0 <= 'v1'" ;;
    struct) column="s.f" key="s.f0 % 8" filter="s.f0 < $((wide_rows / 20))" ;;
  esac
  local half
  half=$(seq 0 2 $((n - 1)) | sed "s/^/$column/" | paste -sd, | sed 's/,/, /g')
  shape "$label SELECT *" in_process "$file" "SELECT * FROM data"
  shape "$label half the columns" in_process "$file" "SELECT $half FROM data"
  shape "$label a filter beside every column" in_process "$file" "SELECT * FROM data WHERE $filter"
  shape "$label count(*)" in_process "$file" "SELECT count(*) FROM data"
  shape "$label SELECT * and its JSON" whole query "$file" -s "SELECT * FROM data"
  shape "$label inspect" whole inspect "$file"
  shape "$label tree layout" whole tree layout "$file"
  shape "$label tree array" whole tree array "$file"
  shape "$label segments" whole segments "$file"
  if command -v tmux >/dev/null; then shape "$label browse's first frame" first_frame "$file"; fi
  shape "$label convert" converted "$dir/w.parquet"
  shape "$label COPY to one file" copied "$file" "SELECT * FROM data"
  shape "$label COPY into 8 files" partitioned "$file" "SELECT *, $key AS p FROM data"
}

group_wide() {
  local kind n
  for kind in int str; do
    for n in "${widths[@]}"; do wide_table "$kind" "$n"; done
  done
  wide_table struct "$struct_fields"
}

group_write() {
  local dir="$data/spread-$write_rows"
  mkdir -p "$dir"
  if [ ! -f "$dir/data.parquet" ]; then
    "$sql" "COPY ($(table_sql spread "$write_rows")) TO '$dir/data.parquet' (FORMAT parquet, COMPRESSION zstd)" >/dev/null
  fi
  shape "convert $write_rows rows" converted "$dir/data.parquet"
  shape "COPY $write_rows rows to one file" copied "$anchor" "FROM read_parquet('$dir/data.parquet')"
}

group_partitions() {
  shape "COPY $partition_rows rows into 3,000 files" partitioned "$anchor" "$(table_sql partitions "$partition_rows")"
}

group_fetch() {
  local dir="$data/realistic-$fetch_rows"
  mkdir -p "$dir"
  if [ ! -f "$dir/data.parquet" ]; then
    "$sql" "COPY ($(table_sql realistic "$fetch_rows")) TO '$dir/data.parquet' (FORMAT parquet, COMPRESSION zstd)" >/dev/null
  fi
  "$tn" convert -q -s btrblocks "$dir/data.parquet"
  shape "fetch 1,000 rows of $fetch_rows by file_row_number" in_process "$dir/data.tarnel" \
    "SELECT * FROM data WHERE file_row_number IN ($(scattered_rows "$fetch_rows"))"
}

group_output() {
  local dir="$data/flights-$output_rows" kept=$((output_rows / 3))
  mkdir -p "$dir"
  if [ ! -f "$dir/data.parquet" ]; then
    "$sql" "COPY ($(table_sql flights "$output_rows")) TO '$dir/data.parquet' (FORMAT parquet, COMPRESSION zstd)" >/dev/null
  fi
  "$tn" convert -q "$dir/data.parquet"
  shape "output SELECT * LIMIT $kept of $output_rows rows to a file" into_file query "$dir/data.tarnel" -s \
    "SELECT * FROM data LIMIT $kept"
  shape "output $((kept / 3)) rows of lists, structs, decimals, bytes" into_file query "$dir/data.tarnel" -s \
    "SELECT departure, [delay, distance] AS l, {'o': origin, 'd': destination} AS s, fare::DECIMAL(9, 2) AS f, \
     origin::BLOB AS b FROM data LIMIT $((kept / 3))"
  local n="${widths[-1]}" wide="$data/wide-int${widths[-1]}-$wide_rows"
  mkdir -p "$wide"
  [ -f "$wide/w.parquet" ] || wide_parquet int "$n" "$wide_rows" "$wide/w.parquet"
  "$tn" convert -q "$wide/w.parquet"
  shape "output SELECT * of $n int columns x $wide_rows to a file" into_file query "$wide/w.tarnel" -s "SELECT * FROM data"
}

echo "== this checkout ($(git -C "$root" rev-parse --short HEAD)) against $other; medians of $runs alternating runs"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-62s %9s %9s %7s\n' shape "this s" "other s" "ratio"
for group in "${groups[@]}"; do "group_$group"; done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -s "$work/slower" ]; then
  echo "1.1x slower or more: $(paste -sd';' "$work/slower" | sed 's/;/; /g')"
else
  echo "1.1x slower or more: none"
fi
