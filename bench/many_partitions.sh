#!/usr/bin/env bash
# bench/many_partitions.sh [runs] [descriptors] : work over thousands of
# files, each beside DuckDB with Parquet in the same run, as medians of
# `runs` (default 5) alternating runs of each side (the machine may be
# shared). `descriptors` (default: the shell's) is the limit on open
# descriptors both sides run under, soft and hard as `ulimit -n` sets them;
# with TN_BENCH_SOFT_LIMIT=1 only the soft one (`ulimit -Sn`), the hard one
# left as the machine has it. TN_BENCH_BEST=1 gives the best of the runs
# instead of their median; TN_BENCH_ONLY_SHAPES=1 runs only the COPYs of
# tables below, TN_BENCH_ONLY_SHAPES="flights" (or "wide") only those of
# the tables named; TN_BENCH_LABELS (an extended regular expression) only
# the shapes whose label it matches (e.g. "by origin, month$"). TN_BENCH_OTHERS
# names more `tn` binaries (separated by spaces) whose COPYs of those tables,
# from Tarnel and from Parquet, are timed in the same alternation, each with
# lines of its own ("other1", "other1, from parquet", ...).
#   copy    COPY of 300,000 rows … PARTITION_BY (p) into 3,000 files, by
#           `tn query` against `tn-duckdb-sql` (FORMAT parquet);
#   wide    COPY of 1,000,000 rows x 11 columns (integers, doubles, strings,
#           timestamps, decimals, two with nulls) … PARTITION_BY (g) into
#           1,000 partitions;
#   flights COPY of 3,000,000 flights (testing/data/flights_table.sql: a
#           timestamp, integers, strings, a double) … PARTITION_BY (origin)
#           into 300 airports, by (origin, quarter) into 1,200 (of about
#           2,500 rows), by (origin, month) into 3,600 (of about 830), by
#           (origin, destination) into 724 pairs of airports and by (origin,
#           distance % 7) into 517 (a few of 10,000 to 100,000 rows, most of
#           a few thousand), and by (origin, day of week) into 2,100 (of
#           about 1,400, every one met all along the table);
#           these two copy a table (`tn query t.tarnel` of `data`, DuckDB of
#           the same rows in Parquet) and give wall and processor seconds,
#           peak resident memory (/usr/bin/time) and the files written, as
#           the COPY of 300,000 rows does; the rows read back must be the
#           same on both sides; `tn` copies the same rows from the Parquet
#           file too, in the same alternation, on a line of its own ("from
#           parquet");
#   returned COPY of 9,000,000 flights … PARTITION_BY (origin) with
#           RETURN_FILES true, beside the same COPY without it and DuckDB's
#           with it (TN_BENCH_ONLY_SHAPES="returned" alone): the answer must
#           name every file written, and only those;
#   filter  count(*) and sum over `WHERE p = 1234` of those files, by a fresh
#           process each (nothing cached): read_tarnel against read_parquet;
#   wide    `tn query` printing 2,000 rows of 1,000 and of 3,000 integer
#           columns: the time should grow with the result's size, no faster.
# Each line gives seconds of the whole process (wall) and the ratio; a COPY's
# line its wall and processor seconds, peak memory and files on each side and
# the three ratios. Every process runs under `nice -n -20` (as root; others
# run at their own priority), and the machine's load is printed before the
# runs and after them.
# Needs a release build (scripts/build.sh release); TN names another `tn`.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
descriptors="${2:-}"
limit_flag="-n"
if [ -n "${TN_BENCH_SOFT_LIMIT:-}" ]; then limit_flag="-Sn"; fi
if [ -z "${TN:-}" ]; then TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null; fi
TARNEL_TARGETS="tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="${TN:-$root/build/release/tarnel-tui/tn}"
read -r -a others <<<"${TN_BENCH_OTHERS:-}"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-partitions.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/shapes.sh
. "$root/bench/shapes.sh"
rows="$(table_sql partitions 300000)"
# `tn query` needs a file to name; the statements read others.
"$sql" "COPY (SELECT 1 AS x) TO '$work/anchor.parquet' (FORMAT parquet)" >/dev/null
"$tn" convert -q "$work/anchor.parquet"
anchor="$work/anchor.tarnel"

# Seconds of wall clock of one command.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { sort -g | head -1; }
typical() { if [ -n "${TN_BENCH_BEST:-}" ]; then best; else median; fi; }
# A command under the limit on descriptors, when one was given.
limited() {
  if [ -z "$descriptors" ]; then "$@"; else (ulimit "$limit_flag" "$descriptors" && exec "$@"); fi
}
line() {  # what, tarnel seconds, baseline seconds, baseline name
  awk -v w="$1" -v t="$2" -v d="$3" -v n="$4" 'BEGIN { printf "%-34s %8.3f s  %-22s %8.3f s  %5.2fx\n", w, t, n, d, t / d }'
}

# The highest priority, where the user may raise it.
raised=()
if [ "$(id -u)" = 0 ]; then raised=(nice -n -20); fi
# Wall seconds, processor seconds and peak resident MB of one command, appended to $1.
measured() {
  local out="$1"
  shift
  limited "${raised[@]}" /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null
  awk '{ printf "%s %.2f %.0f\n", $1, $2 + $3, $4 / 1024 }' "$work/time" >>"$out"
}
column_median() { awk -v c="$1" '{ print $c }' "$2" | typical; }
shape_line() {  # what, tarnel figures, parquet figures, tarnel files, parquet files
  awk -v w="$1" -v tw="$(column_median 1 "$2")" -v tc="$(column_median 2 "$2")" -v tm="$(column_median 3 "$2")" \
      -v dw="$(column_median 1 "$3")" -v dc="$(column_median 2 "$3")" -v dm="$(column_median 3 "$3")" \
      -v tf="$4" -v df="$5" 'BEGIN {
    printf "%-34s tn %7.2f s %7.2f s cpu %6.0f MB %6d files | duckdb parquet %7.2f s %7.2f s cpu %6.0f MB %6d files | %4.2fx %5.2fx %4.2fx\n",
      w, tw, tc, tm, tf, dw, dc, dm, df, tw / dw, tc / dc, tm / dm }'
}

copy_tarnel() {
  rm -rf "$work/t"
  measured "$work/copy.t" "$tn" query "$anchor" -s "COPY ($rows) TO '$work/t' (FORMAT tarnel, PARTITION_BY (p))"
}
copy_parquet() {
  rm -rf "$work/q"
  measured "$work/copy.q" "$sql" "COPY ($rows) TO '$work/q' (FORMAT parquet, PARTITION_BY (p))"
}
filter_tarnel() { limited "$tn" query "$anchor" -s "SELECT count(*), sum(v) FROM read_tarnel('$work/t/*/*.tarnel') WHERE p = 1234"; }
filter_parquet() { limited "$sql" "SELECT count(*), sum(v) FROM read_parquet('$work/q/*/*.parquet') WHERE p = 1234"; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
trap 'echo "load: $(cut -d" " -f1-3 /proc/loadavg)"; rm -rf "$work"' EXIT
if [ -n "$descriptors" ]; then echo "descriptors: ulimit $limit_flag $descriptors"; fi
if [ -z "${TN_BENCH_ONLY_SHAPES:-}" ]; then
  : >"$work/copy.t"; : >"$work/copy.q"; : >"$work/filter.t"; : >"$work/filter.q"
  for _ in $(seq "$runs"); do
    copy_tarnel
    copy_parquet
  done
  [ "$(find "$work/t" -name '*.tarnel' | wc -l)" -eq 3000 ] || { echo "the COPY wrote no 3,000 files" >&2; exit 1; }
  [ "$(filter_tarnel | grep -o '"count_star()": [0-9]*')" = '"count_star()": 100' ] || {
    echo "the filter's answer is wrong" >&2; exit 1; }
  for _ in $(seq "$runs"); do
    seconds filter_tarnel >>"$work/filter.t"
    seconds filter_parquet >>"$work/filter.q"
  done
  shape_line "copy 300,000 rows into 3,000 files" "$work/copy.t" "$work/copy.q" \
    "$(find "$work/t" -name '*.tarnel' | wc -l)" "$(find "$work/q" -name '*.parquet' | wc -l)"
  line "filter p = 1234 over 3,000 files" "$(typical <"$work/filter.t")" "$(typical <"$work/filter.q")" "duckdb parquet"
fi

# The rows of a table, written once as Parquet and converted to Tarnel, for
# the shapes below: id, the rows.
table() {
  "$sql" "COPY ($2) TO '$work/$1.parquet' (FORMAT parquet)" >/dev/null
  "$tn" convert -q "$work/$1.parquet"
}
# Table id, label, the partition columns, the glob of the files below the
# folder, columns added to the table's (", expression AS name"). Each side
# copies its own table, as a COPY of a table is: DuckDB's threads read it in
# parallel and each flushes every partition. Both sides alternating, then
# their files and rows compared.
shape() {
  local id="$1" label="$2" by="$3" glob="$4" added="${5:-}" i
  if [ -n "${TN_BENCH_LABELS:-}" ] && ! grep -Eq -- "$TN_BENCH_LABELS" <<<"$label"; then return 0; fi
  : >"$work/$id.t"; : >"$work/$id.q"; : >"$work/$id.p"
  for i in "${!others[@]}"; do : >"$work/$id.o$i"; : >"$work/$id.op$i"; done
  for _ in $(seq "$runs"); do
    rm -rf "$work/$id-t" "$work/$id-q"
    measured "$work/$id.t" "$tn" query "$work/$id.tarnel" -s \
      "COPY (SELECT *$added FROM data) TO '$work/$id-t' (FORMAT tarnel, PARTITION_BY ($by))"
    measured "$work/$id.q" "$sql" \
      "COPY (SELECT *$added FROM read_parquet('$work/$id.parquet')) TO '$work/$id-q' (FORMAT parquet, PARTITION_BY ($by))"
    rm -rf "$work/$id-p"
    measured "$work/$id.p" "$tn" query "$anchor" -s \
      "COPY (SELECT *$added FROM read_parquet('$work/$id.parquet')) TO '$work/$id-p' (FORMAT tarnel, PARTITION_BY ($by))"
    for i in "${!others[@]}"; do
      rm -rf "$work/$id-o" "$work/$id-op"
      measured "$work/$id.o$i" "${others[$i]}" query "$work/$id.tarnel" -s \
        "COPY (SELECT *$added FROM data) TO '$work/$id-o' (FORMAT tarnel, PARTITION_BY ($by))"
      measured "$work/$id.op$i" "${others[$i]}" query "$anchor" -s \
        "COPY (SELECT *$added FROM read_parquet('$work/$id.parquet')) TO '$work/$id-op' (FORMAT tarnel, PARTITION_BY ($by))"
    done
  done
  local check="SELECT count(*) AS n, count(DISTINCT ($by)) AS parts, sum(hash(COLUMNS(*))) FROM"
  [ "$("$tn" query "$anchor" -s "$check read_tarnel('$work/$id-t/$glob.tarnel')")" = \
    "$("$tn" query "$anchor" -s "$check read_parquet('$work/$id-q/$glob.parquet')")" ] || {
    echo "$label: the rows read back differ" >&2; exit 1; }
  [ "$("$tn" query "$anchor" -s "$check read_tarnel('$work/$id-p/$glob.tarnel')")" = \
    "$("$tn" query "$anchor" -s "$check read_parquet('$work/$id-q/$glob.parquet')")" ] || {
    echo "$label: the rows read back from the Parquet source's files differ" >&2; exit 1; }
  shape_line "$label" "$work/$id.t" "$work/$id.q" "$(find "$work/$id-t" -name '*.tarnel' | wc -l)" \
    "$(find "$work/$id-q" -name '*.parquet' | wc -l)"
  shape_line "$label (from parquet)" "$work/$id.p" "$work/$id.q" "$(find "$work/$id-p" -name '*.tarnel' | wc -l)" \
    "$(find "$work/$id-q" -name '*.parquet' | wc -l)"
  for i in "${!others[@]}"; do
    shape_line "$label (other$((i + 1)))" "$work/$id.o$i" "$work/$id.q" \
      "$(find "$work/$id-o" -name '*.tarnel' | wc -l)" "$(find "$work/$id-q" -name '*.parquet' | wc -l)"
    shape_line "$label (other$((i + 1)), from parquet)" "$work/$id.op$i" "$work/$id.q" \
      "$(find "$work/$id-op" -name '*.tarnel' | wc -l)" "$(find "$work/$id-q" -name '*.parquet' | wc -l)"
  done
  rm -rf "$work/$id-t" "$work/$id-q" "$work/$id-o" "$work/$id-op" "$work/$id-p"
}
# The COPY of table $1 by $2 with RETURN_FILES true, beside the same COPY
# without it and DuckDB's with it, alternating; then the files the answer
# names against those in the folder.
returned() {
  local id="$1" by="$2" label="$3"
  : >"$work/$id.r"; : >"$work/$id.t"; : >"$work/$id.q"
  for _ in $(seq "$runs"); do
    rm -rf "$work/$id-r" "$work/$id-t" "$work/$id-q"
    measured "$work/$id.r" "$tn" query "$work/$id.tarnel" -s \
      "COPY data TO '$work/$id-r' (FORMAT tarnel, PARTITION_BY ($by), RETURN_FILES true)"
    measured "$work/$id.t" "$tn" query "$work/$id.tarnel" -s \
      "COPY data TO '$work/$id-t' (FORMAT tarnel, PARTITION_BY ($by))"
    measured "$work/$id.q" "$sql" \
      "COPY (FROM read_parquet('$work/$id.parquet')) TO '$work/$id-q' (FORMAT parquet, PARTITION_BY ($by), RETURN_FILES true)"
  done
  shape_line "$label, RETURN_FILES" "$work/$id.r" "$work/$id.q" "$(find "$work/$id-r" -name '*.tarnel' | wc -l)" \
    "$(find "$work/$id-q" -name '*.parquet' | wc -l)"
  shape_line "$label, without it" "$work/$id.t" "$work/$id.q" "$(find "$work/$id-t" -name '*.tarnel' | wc -l)" \
    "$(find "$work/$id-q" -name '*.parquet' | wc -l)"
  rm -rf "$work/$id-r"
  "$tn" query "$work/$id.tarnel" -s \
    "COPY data TO '$work/$id-r' (FORMAT tarnel, PARTITION_BY ($by), RETURN_FILES true)" |
    grep -o "[^\"]*\.tarnel" | sort >"$work/$id.named"
  find "$work/$id-r" -name '*.tarnel' | sort >"$work/$id.found"
  if cmp -s "$work/$id.named" "$work/$id.found"; then
    echo "$label, RETURN_FILES: the answer names the $(wc -l <"$work/$id.found") files written, and no other"
  else
    echo "$label, RETURN_FILES: the answer names $(wc -l <"$work/$id.named") files, $(wc -l <"$work/$id.found") written" >&2
    exit 1
  fi
  rm -rf "$work/$id-r" "$work/$id-t" "$work/$id-q"
}
wide_rows="SELECT i, i % 1000 AS g, hash(i) % 1000000 AS k, i * 0.37 AS x, sqrt(i) AS y,
  'name-' || hash(i, 1) % 5000 AS s, 'city-' || i % 311 AS c, TIMESTAMP '2020-01-01' + to_seconds(i * 7) AS t,
  (i % 100000 / 100)::DECIMAL(12, 2) AS amount, CASE WHEN i % 5 = 0 THEN NULL ELSE i % 1000 END AS maybe,
  CASE WHEN i % 3 = 0 THEN NULL ELSE 'note-' || i % 77 END AS note FROM range(1000000) t(i)"
# Whether the shapes of table $1 are to run.
wanted() { [ "${TN_BENCH_ONLY_SHAPES:-1}" = 1 ] || [[ " $TN_BENCH_ONLY_SHAPES " == *" $1 "* ]]; }
if [ -z "${TN_BENCH_SKIP_SHAPES:-}" ]; then
  if wanted wide; then
    table wide "$wide_rows"
    shape wide "wide 1M x 11 into 1,000 partitions" "g" "*/*"
  fi
  if wanted flights; then
    table flights "$(table_sql flights 3000000)"
    shape flights "flights 3M by origin" "origin" "*/*"
    shape flights "flights 3M by origin, quarter" "origin, quarter" "*/*/*" ", quarter(departure) AS quarter"
    shape flights "flights 3M by origin, month" "origin, month" "*/*/*" ", month(departure) AS month"
    shape flights "flights 3M by origin, destination" "origin, destination" "*/*/*"
    shape flights "flights 3M by origin, distance % 7" "origin, band" "*/*/*" ", distance % 7 AS band"
    shape flights "flights 3M by origin, day of week" "origin, weekday" "*/*/*" ", dayofweek(departure) AS weekday"
  fi
  if wanted returned; then
    table flights9 "$(table_sql flights 9000000)"
    returned flights9 "origin" "flights 9M by origin"
  fi
fi
[ -z "${TN_BENCH_ONLY_SHAPES:-}" ] || exit 0

# Columns c0 … c{n-1} over 2,000 rows.
wide_sql() { seq 0 $(($1 - 1)) | awk '{ printf "%s(range + %d)::INTEGER AS c%d", (NR > 1 ? ", " : ""), $1, $1 }' |
               sed "s/^/SELECT /; s/\$/ FROM range(2000)/"; }
wide_sql 1000 >"$work/w1000.sql"
wide_sql 3000 >"$work/w3000.sql"
: >"$work/w1000"; : >"$work/w3000"
for _ in $(seq "$runs"); do
  seconds "$tn" query "$anchor" -s "$(cat "$work/w1000.sql")" >>"$work/w1000"
  seconds "$tn" query "$anchor" -s "$(cat "$work/w3000.sql")" >>"$work/w3000"
done
line "print 2,000 rows x 3,000 columns" "$(median <"$work/w3000")" "$(median <"$work/w1000")" "x 1,000 columns"
