# shellcheck shell=bash
# Sourced by the benchmark scripts: the tables and queries that more than one
# of them times, made one way. Expects `$root` (the checkout) and `$sql`
# (tn-duckdb-sql).
# The tables' lists are read through namerefs; the two names, from the caller.
# shellcheck disable=SC2034,SC2154

# The rows of a DuckDB answer, tab-separated, without its header lines.
rows_of() { "$sql" "$@" </dev/null | tail -n +4 | grep -v '^$'; }

# The SELECT of testing/data/<name>_table.sql at `rows` rows, without its comments.
table_sql() { sed "s/{rows}/$2/" "$root/testing/data/$1_table.sql" | grep -v '^ *--'; }

# The filtered scans of bench/filter_selectivity.sh. Per table: the columns
# filtered on ("name kind", kind quoted for strings and timestamps), the
# column summed for "one column" (and the one summed when that column is the
# filter's), and the aggregate of every column.
flights_columns=("distance integer" "delay integer" "fare float" "origin string" "departure timestamp")
flights_one=(distance delay)
flights_all="min(departure), sum(delay), sum(distance), min(origin), max(destination), sum(fare)"
realistic_columns=("latency_ms integer" "order_id integer" "price float" "status string" "email string"
  "precise_time timestamp")
realistic_one=(quantity latency_ms)
realistic_all="sum(order_id), sum(quantity), sum(latency_ms), sum(price), sum(amount), sum(temperature),
  max(event_time), max(precise_time), max(birth_date), max(status), max(email), max(url), max(comment),
  count_if(is_active), sum(discount)"
# The shares of rows each filter keeps, and what is asked of the rows kept.
selectivity_targets=(0.0001 0.001 0.01 0.05 0.2 0.5 1)
selectivity_shapes=(count one all)

# For each filtered column of `table` and each share of rows: "column target
# predicate", tab-separated. The predicate is `column >= q`, q the quantile
# (ties may keep more) of the rows DuckDB reads from `from` (a FROM clause's
# table) once `prelude` (an ATTACH, say; none when empty) has run.
selectivity_predicates() {
  local table="$1" prelude="$2" from="$3" entry column kind i
  local -n filtered="${table}_columns"
  for entry in "${filtered[@]}"; do
    read -r column kind <<<"$entry"
    local quote="" q
    [[ $kind == string || $kind == timestamp ]] && quote="'"
    mapfile -t q < <(rows_of ${prelude:+"$prelude"} \
      "SELECT unnest(quantile_disc($column, [0.9999, 0.999, 0.99, 0.95, 0.8, 0.5]) || [min($column)]) FROM $from" |
      tail -n 7)
    for i in "${!selectivity_targets[@]}"; do
      printf '%s\t%s\t%s\n' "$column" "${selectivity_targets[$i]}" "$column >= $quote${q[$i]}$quote"
    done
  done
}

# The query of `shape` (count, one or all) over `data` where `predicate`
# holds, a predicate on `column` of `table`.
selectivity_query() {
  local table="$1" column="$2" shape="$3" predicate="$4"
  local -n summed_columns="${table}_one"
  local -n every="${table}_all"
  local summed="${summed_columns[0]}"
  [ "$column" = "$summed" ] && summed="${summed_columns[1]}"
  case "$shape" in
    count) echo "SELECT count(*) FROM data WHERE $predicate" ;;
    one) echo "SELECT sum($summed) FROM data WHERE $predicate" ;;
    all) echo "SELECT ${every//$'\n'/ } FROM data WHERE $predicate" ;;
  esac
}

# The fixed queries of `table` of `rows` rows, "name|query" a line: full
# scans, a top-N, an equality. The airport of flights' equality is the one
# of about 2% of the rows DuckDB reads from `from` after `prelude`.
selectivity_fixed() {
  local table="$1" prelude="$2" from="$3" rows="$4"
  if [ "$table" = flights ]; then
    local airport
    airport=$(rows_of ${prelude:+"$prelude"} \
      "SELECT origin FROM $from GROUP BY 1 ORDER BY abs(count(*) / $rows - 0.02) LIMIT 1" | tail -n 1)
    printf '%s\n' "sum-distance|SELECT sum(distance) FROM data" \
      "int-scan|SELECT sum(delay), min(delay), max(delay), sum(distance), min(distance), max(distance) FROM data" \
      "top-10|SELECT * FROM data ORDER BY delay DESC LIMIT 10" \
      "airport=|SELECT count(*) FROM data WHERE origin = '$airport'" \
      "between|SELECT count(*), sum(distance) FROM data WHERE distance BETWEEN 500 AND 520"
  else
    printf '%s\n' "int-scan|SELECT sum(order_id), min(order_id), max(order_id), sum(quantity), min(quantity), max(quantity), sum(latency_ms), min(latency_ms), max(latency_ms) FROM data" \
      "top-10|SELECT * FROM data ORDER BY price DESC LIMIT 10" \
      "status=|SELECT count(*), sum(quantity) FROM data WHERE status = 'shipped'"
  fi
}

# The seed of the random filters drawn for the table of `seed`, sorted when
# `order` is, as the filter differential test draws them (tn-random-filters).
random_filter_draw() { echo $((2 * $1 + (${#2} > 0 ? 1 : 0))); }

# 1,000 row numbers below `rows`, scattered, the same every run: "n,n,...".
scattered_rows() { awk -v n="$1" 'BEGIN { srand(42); for (i = 0; i < 1000; i++) printf "%s%d", (i ? "," : ""), int(rand() * n) }'; }

# A wide table as Parquet at `out`: `columns` integer columns c0, c1, ...
# (kind int, row i holding i + k in ck), string columns (kind str, 97
# values each) or one struct `s` of that many integer fields f0, f1, ...
# (kind struct), over `rows` rows. Columns are made a thousand to a
# statement, each statement short enough to pass as one argument.
wide_parquet() {
  local kind="$1" columns="$2" rows="$3" out="$4"
  if [ "$kind" = struct ]; then
    local fields
    fields=$(seq 0 $((columns - 1)) | awk '{ printf "%s'"'"'f%d'"'"': i + %d", (NR > 1 ? ", " : ""), $1, $1 }')
    "$sql" "COPY (SELECT {$fields} AS s FROM range($rows) t(i)) TO '$out' (FORMAT parquet)" >/dev/null
    return
  fi
  local made=() parts=() start
  for ((start = 0; start < columns; start += 1000)); do
    local end=$((start + 1000 < columns ? start + 1000 : columns)) listed
    if [ "$kind" = int ]; then
      listed=$(seq "$start" $((end - 1)) | awk '{ printf "%si + %d AS c%d", (NR > 1 ? ", " : ""), $1, $1 }')
    else
      listed=$(seq "$start" $((end - 1)) |
        awk '{ printf "%s'"'"'v'"'"' || ((i + %d) %% 97) AS c%d", (NR > 1 ? ", " : ""), $1, $1 }')
    fi
    made+=("CREATE TABLE w$start AS SELECT $listed FROM range($rows) t(i)")
    parts+=("w$start")
  done
  local joined
  joined=$(printf ' POSITIONAL JOIN %s' "${parts[@]}")
  "$sql" "${made[@]}" "COPY (SELECT * FROM ${joined# POSITIONAL JOIN }) TO '$out' (FORMAT parquet)" >/dev/null
}
