#!/usr/bin/env bash
# bench/size_vs_parquet.sh [parquet files...] : the whole road against Parquet.
#
# For the generated table (testing/data/realistic_table.sql, at the row
# counts of TN_BENCH_ROWS, default "1000000 10000000") and for every Parquet
# file named on the command line, it converts with both strategies
# (`btrblocks`, `compact`), writes the same rows as Parquet with zstd and with
# snappy, and prints per column and in total the bytes of each, the ratio to
# Parquet with zstd and the encodings `tn` chose for the first chunk (from
# `tn tree array`, btrblocks | compact). Then the times of each side in the
# same run: convert with both strategies (whole process, with peak memory,
# and processor time, user + sys, which a loaded machine disturbs less), and
# in process (`--timer` on both sides) a full-scan aggregate over every
# numeric column (sum, min and max of each integer, float and decimal
# column), a full scan over every column (strings included), a 0.1% filter
# on the first column and one on the first DOUBLE column, 1,000 scattered
# rows by file_row_number and a GROUP BY on a string column.
# Times are medians of TN_BENCH_RUNS (default 5) alternating runs.
# Needs nothing but a checkout: it builds what it runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-size-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
runs="${TN_BENCH_RUNS:-5}"
read -r -a row_counts <<<"${TN_BENCH_ROWS:-1000000 10000000}"

# The rows of a DuckDB answer, tab-separated, without its header lines.
rows_of() { "$sql" "$1" | tail -n +4; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
kb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# Whole-process seconds, peak MiB and processor seconds (user + sys) of a
# command: "S MIB CPU".
measure() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" </dev/null >/dev/null
  awk '{ printf "%s %d %.2f\n", $1, $2 / 1024, $3 + $4 }' "$work/time"
}

# In-process seconds of one statement from the "Run Time (s): ..." line of
# `--timer`: tn's open + query, DuckDB's query.
in_process() {
  local steps="$1"; shift
  "$@" </dev/null 2>&1 >/dev/null | awk -v steps="$steps" '/^Run Time/ {
    n = split(steps, names, ","); for (j = 1; j <= n; j++) want[names[j]] = 1
    total = 0; for (i = 1; i < NF; i++) if ($i in want) total += $(i + 1)
    printf "%.4f\n", total }'
}

# Bytes per column: Tarnel from `tn segments` (data and zone maps), Parquet
# from its footer. Prints "column bytes" lines.
tarnel_columns() {
  "$tn" segments "$1" | jq -r '.columns[] | "\(.name) \([.segments[].byte_length] | add // 0)"'
}
parquet_columns() {
  rows_of "SELECT path_in_schema, sum(total_compressed_size)::BIGINT FROM parquet_metadata('$1') GROUP BY 1" | tr '\t' ' '

}

# The encodings of each column's first chunk, nested: "column tree" lines.
encoding_trees() {
  "$tn" tree array "$1" | awk '
    # A node opens its parentheses at its first child and closes them at the
    # next node no deeper than itself.
    function pop_to(d) { while (n > 0 && depth_of[n] >= d) { if (parent[n]) tree = tree ")"; n-- } }
    function finish() { pop_to(0); if (column != "") print column, tree }
    /^  chunks\[0\]:/ { inside = 1; next }
    /^  [^ ]/ { inside = 0 }
    inside && match($0, /^ +[^ :]+: [a-z_]+\.[a-z_]+\(/) {
      d = (match($0, /[^ ]/) - 1) / 2 - 2
      line = $0; sub(/^ +/, "", line)
      name = line; sub(/:.*/, "", name)
      enc = line; sub(/^[^:]+: [a-z_]+\./, "", enc); sub(/\(.*/, "", enc)
      if (d == 0) { finish(); column = name; tree = ""; n = 0; finished = 1 }
      if (enc == "primitive" || enc == "bool" || enc == "slice") next
      pop_to(d)
      if (n > 0) { tree = tree (parent[n] ? "," : "("); parent[n] = 1 }
      tree = tree enc; n++; depth_of[n] = d; parent[n] = 0
    }
    END { finish() }'
}

sizes() {
  local name="$1" parquet="$2"
  cp "$parquet" "$work/t.parquet"
  "$sql" "COPY (FROM read_parquet('$work/t.parquet')) TO '$work/zstd.parquet' (FORMAT parquet, COMPRESSION zstd)"
  "$sql" "COPY (FROM read_parquet('$work/t.parquet')) TO '$work/snappy.parquet' (FORMAT parquet, COMPRESSION snappy)"
  "$tn" convert -q -s btrblocks "$work/t.parquet" && mv "$work/t.tarnel" "$work/btrblocks.tarnel"
  "$tn" convert -q -s compact "$work/t.parquet" && mv "$work/t.tarnel" "$work/compact.tarnel"
  tarnel_columns "$work/btrblocks.tarnel" >"$work/btr.cols"
  tarnel_columns "$work/compact.tarnel" >"$work/cmp.cols"
  parquet_columns "$work/zstd.parquet" >"$work/zstd.cols"
  parquet_columns "$work/snappy.parquet" >"$work/snappy.cols"
  encoding_trees "$work/btrblocks.tarnel" >"$work/trees"
  encoding_trees "$work/compact.tarnel" >"$work/compact.trees"

  echo "== $name: bytes per column (kB) and ratio to Parquet with zstd"
  printf '%-14s %11s %11s %11s %11s %7s %7s  %s\n' column btrblocks compact pq-zstd pq-snappy btr/zs cmp/zs "encodings (first chunk: btrblocks | compact)"
  while read -r column _; do
    local b c z s t u
    b=$(awk -v c="$column" '$1 == c { print $2 }' "$work/btr.cols")
    c=$(awk -v c="$column" '$1 == c { print $2 }' "$work/cmp.cols")
    z=$(awk -v c="$column" '$1 == c { print $2 }' "$work/zstd.cols")
    s=$(awk -v c="$column" '$1 == c { print $2 }' "$work/snappy.cols")
    t=$(awk -v c="$column" '$1 == c { $1 = ""; sub(/^ /, ""); print }' "$work/trees")
    u=$(awk -v c="$column" '$1 == c { $1 = ""; sub(/^ /, ""); print }' "$work/compact.trees")
    printf '%-14s %11s %11s %11s %11s %7s %7s  %s\n' "$column" "$(kb "${b:-0}")" "$(kb "${c:-0}")" "$(kb "${z:-0}")" \
      "$(kb "${s:-0}")" "$(ratio "${b:-0}" "${z:-0}")" "$(ratio "${c:-0}" "${z:-0}")" "${t:--} | ${u:--}"
  done <"$work/btr.cols"
  local fb fc fz fs
  fb=$(stat -c %s "$work/btrblocks.tarnel"); fc=$(stat -c %s "$work/compact.tarnel")
  fz=$(stat -c %s "$work/zstd.parquet"); fs=$(stat -c %s "$work/snappy.parquet")
  printf '%-14s %11s %11s %11s %11s %7s %7s\n' "whole file" "$(kb "$fb")" "$(kb "$fc")" "$(kb "$fz")" "$(kb "$fs")" \
    "$(ratio "$fb" "$fz")" "$(ratio "$fc" "$fz")"
  echo "$fb $fc $fz $fs" >>"$work/totals"
}

times() {
  local name="$1"
  local first; first=$(awk 'NR == 1 { print $1 }' "$work/btr.cols")
  local string_column; string_column=$(rows_of "SELECT name FROM parquet_schema('$work/zstd.parquet')
      WHERE type = 'BYTE_ARRAY' LIMIT 1" | tr -d '\t')
  local columns; columns=$(rows_of "SELECT string_agg('min(\"' || name || '\"), max(\"' || name || '\"), count(\"' || name || '\")', ', ')
      FROM parquet_schema('$work/zstd.parquet') WHERE num_children IS NULL" | tr -d '\t')
  local numeric; numeric=$(rows_of "SELECT string_agg('sum(\"' || column_name || '\"), min(\"' || column_name
      || '\"), max(\"' || column_name || '\")', ', ') FROM (DESCRIBE FROM read_parquet('$work/zstd.parquet'))
      WHERE column_type IN ('TINYINT', 'SMALLINT', 'INTEGER', 'BIGINT', 'HUGEINT', 'UTINYINT', 'USMALLINT',
                            'UINTEGER', 'UBIGINT', 'FLOAT', 'DOUBLE') OR column_type LIKE 'DECIMAL%'" | tr -d '\t')
  local rows; rows=$(rows_of "SELECT count(*) FROM read_parquet('$work/zstd.parquet')" | tr -d '\t')
  local bounds; bounds=$(rows_of "SELECT quantile_disc(\"$first\", 0.5)::VARCHAR, quantile_disc(\"$first\", 0.501)::VARCHAR
      FROM read_parquet('$work/zstd.parquet')" | tr '\t' ' ')
  bounds="${bounds% }"
  # A 0.1% range of the first DOUBLE column too: the range filter the zone
  # statistics and the float encodings answer.
  local double; double=$(rows_of "SELECT column_name FROM (DESCRIBE FROM read_parquet('$work/zstd.parquet'))
      WHERE column_type = 'DOUBLE' LIMIT 1" | tr -d '\t')
  local double_bounds=""
  [ -n "$double" ] && double_bounds=$(rows_of "SELECT quantile_disc(\"$double\", 0.5)::VARCHAR, quantile_disc(\"$double\", 0.501)::VARCHAR
      FROM read_parquet('$work/zstd.parquet')" | tr '\t' ' ')
  double_bounds="${double_bounds% }"
  local wanted; wanted=$(awk -v n="$rows" 'BEGIN { srand(42); for (i = 0; i < 1000; i++) printf "%s%d", (i ? "," : ""), int(rand() * n) }')
  local -a queries=()
  [ -n "$numeric" ] && queries+=("full scan, numeric columns|SELECT $numeric FROM data")
  queries+=("full scan, every column|SELECT $columns FROM data"
            "0.1% filter on $first|SELECT count(*), max(COLUMNS(*)) FROM data WHERE \"$first\" BETWEEN '${bounds% *}' AND '${bounds#* }'"
            "1,000 rows by file_row_number|SELECT * FROM data WHERE file_row_number IN ($wanted)")
  [ -n "$double" ] && queries+=("0.1% filter on $double|SELECT count(*), max(COLUMNS(*)) FROM data WHERE \"$double\" BETWEEN ${double_bounds% *} AND ${double_bounds#* }")
  [ -n "$string_column" ] && queries+=("GROUP BY $string_column|SELECT \"$string_column\", count(*) FROM data GROUP BY 1 ORDER BY 2 DESC LIMIT 5")

  echo "== $name: seconds (medians of $runs alternating runs)"
  printf '%-40s %10s %10s %8s\n' what tn duckdb "tn/duck"
  : >"$work/c.tn"; : >"$work/c.cmp"; : >"$work/c.duck"
  for _ in $(seq "$runs"); do
    measure "$tn" convert -q "$work/t.parquet" >>"$work/c.tn"
    measure "$tn" convert -q -s compact "$work/t.parquet" >>"$work/c.cmp"
    measure "$sql" "COPY (FROM read_parquet('$work/t.parquet')) TO '$work/copy.parquet' (FORMAT parquet, COMPRESSION zstd)" >>"$work/c.duck"
  done
  local ct cd cc
  ct=$(cut -d' ' -f1 "$work/c.tn" | median); cd=$(cut -d' ' -f1 "$work/c.duck" | median)
  cc=$(cut -d' ' -f1 "$work/c.cmp" | median)
  printf '%-40s %10s %10s %8s   peak MiB: tn %s, duckdb %s\n' "convert (whole process)" "$ct" "$cd" "$(ratio "$ct" "$cd")" \
    "$(cut -d' ' -f2 "$work/c.tn" | sort -g | tail -1)" "$(cut -d' ' -f2 "$work/c.duck" | sort -g | tail -1)"
  printf '%-40s %10s %10s %8s\n' "convert -s compact (whole process)" "$cc" "$cd" "$(ratio "$cc" "$cd")"
  ct=$(cut -d' ' -f3 "$work/c.tn" | median); cd=$(cut -d' ' -f3 "$work/c.duck" | median)
  cc=$(cut -d' ' -f3 "$work/c.cmp" | median)
  printf '%-40s %10s %10s %8s\n' "convert (processor, user + sys)" "$ct" "$cd" "$(ratio "$ct" "$cd")"
  printf '%-40s %10s %10s %8s\n' "convert -s compact (processor)" "$cc" "$cd" "$(ratio "$cc" "$cd")"
  local source="FROM read_parquet('$work/zstd.parquet')"
  for entry in "${queries[@]}"; do
    local label="${entry%%|*}" q="${entry#*|}"
    : >"$work/q.tn"; : >"$work/q.duck"
    for _ in $(seq "$runs"); do
      in_process open,query "$tn" query "$work/btrblocks.tarnel" -s "$q" --timer >>"$work/q.tn"
      in_process query "$sql" --timer "${q//FROM data/$source}" >>"$work/q.duck"
    done
    local qt qd; qt=$(median <"$work/q.tn"); qd=$(median <"$work/q.duck")
    printf '%-40s %10s %10s %8s\n' "$label (in process)" "$qt" "$qd" "$(ratio "$qt" "$qd")"
  done
}

: >"$work/totals"
for rows in "${row_counts[@]}"; do
  sed "s/{rows}/$rows/" "$root/testing/data/realistic_table.sql" | grep -v '^ *--' >"$work/table.sql"
  "$sql" "COPY ($(cat "$work/table.sql")) TO '$work/generated.parquet' (FORMAT parquet)"
  sizes "generated, $rows rows" "$work/generated.parquet"
  times "generated, $rows rows"
  echo
done
for file in "$@"; do
  sizes "$file" "$file"
  times "$file"
  echo
done
awk '{ b += $1; c += $2; z += $3; s += $4 } END {
  printf "== total over all tables: btrblocks %.2f x Parquet zstd, compact %.2f x, snappy %.2f x\n", b / z, c / z, s / z }' "$work/totals"
