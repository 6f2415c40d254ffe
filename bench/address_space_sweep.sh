#!/usr/bin/env bash
# bench/address_space_sweep.sh [from_kib to_kib step_kib] : every command under
# every limit on the address space (`ulimit -v`), by default from 120,000 to
# 1,200,000 KiB in steps of 10,000. Not a test (it runs for a long while); the
# suite keeps a few limits (tarnel-tui's resource-limits test).
#
# At each limit it runs `tn inspect`, `tn tree layout`, `tn segments` and a
# grouping `tn query` on a 3M-row file of flights (testing/data/flights_table.sql)
# and `tn convert` of a small Parquet file, and checks how each ended: status
# 0, 1 or 101; a short report on standard error that names the cause (for 1
# the command's "Error..." lines, for 101 one line), no line said twice, none of the C
# library's or the C++ runtime's abort texts, no signal, and no temporary
# file left beside the output. A run the loader cannot start (it cannot map
# the libraries: status 127) is counted apart.
#
# Prints one line per limit that broke a rule, then per command the statuses
# seen and the counts. Exits 1 when a rule was broken.
#
# Environment: TN (the `tn` to sweep, default the release build's);
# TN_SWEEP_DATA keeps the generated files for the next run;
# TN_SWEEP_ROWS (3000000) the rows of the large file; TN_SWEEP_TIMEOUT (120)
# the seconds one run may take.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="${TN:-$root/build/release/tarnel-tui/tn}"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
from="${1:-120000}" to="${2:-1200000}" step="${3:-10000}"
rows="${TN_SWEEP_ROWS:-3000000}"
limit_seconds="${TN_SWEEP_TIMEOUT:-120}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-sweep.XXXXXX")"
trap 'rm -rf "$work"' EXIT
data="${TN_SWEEP_DATA:-$work/data}"
mkdir -p "$data"

flights="$data/flights-$rows"
if [ ! -f "$flights.tarnel" ]; then
  sed "s/{rows}/$rows/" "$root/testing/data/flights_table.sql" | grep -v '^ *--' >"$work/table.sql"
  "$sql" "COPY ($(cat "$work/table.sql")) TO '$flights.parquet' (FORMAT parquet, COMPRESSION zstd)" >/dev/null
  "$tn" convert -q "$flights.parquet"
fi
small="$data/small.parquet"
[ -f "$small" ] || "$sql" "COPY (SELECT i AS id, 'v' || (i % 7) AS k, i * 0.5 AS f FROM range(20000) t(i))
  TO '$small' (FORMAT parquet)" >/dev/null
convert_dir="$work/convert"

commands=(inspect tree segments query convert)
run_command() {
  local run=(timeout --kill-after=5 "$limit_seconds" "$tn")
  case "$1" in
    inspect) "${run[@]}" inspect "$flights.tarnel" ;;
    tree) "${run[@]}" tree layout "$flights.tarnel" ;;
    segments) "${run[@]}" segments "$flights.tarnel" ;;
    query) "${run[@]}" query "$flights.tarnel" -s "SELECT origin, count(*) FROM data GROUP BY 1" ;;
    convert) "${run[@]}" convert -q "$convert_dir/small.parquet" ;;
  esac
}

# The rule a run broke, or nothing.
judge() {
  local status="$1" err="$2" command="$3"
  if [ "$status" -eq 127 ] && grep -q "error while loading shared libraries" "$err"; then echo "loader"; return; fi
  case "$status" in
    0 | 1 | 101) ;;
    124 | 137) echo "timed out"; return ;;
    *) echo "status $status"; return ;;
  esac
  if grep -qE "Fatal glibc error|terminate called|Aborted|what\(\):|Segmentation fault" "$err"; then
    echo "abort text"; return
  fi
  if [ "$status" -eq 1 ] && ! grep -q "^Error" "$err"; then echo "no error line"; return; fi
  if [ "$status" -eq 101 ] && [ "$(wc -l <"$err")" -ne 1 ]; then echo "stop of $(wc -l <"$err") lines"; return; fi
  # The same error twice, whatever its label ("Error: ", "Error reading footer segments: ").
  if [ "$status" -ne 0 ] && [ -n "$(grep -v '^$' "$err" | sed 's/^Error[^:]*: //' | sort | uniq -d)" ]; then
    echo "an error said twice"; return
  fi
  if [ "$command" = convert ] && compgen -G "$convert_dir/.*.tmp-*" >/dev/null; then
    echo "temporary left"; rm -f "$convert_dir"/.*.tmp-*; return
  fi
}

broken=0
declare -A seen
for ((kib = from; kib <= to; kib += step)); do
  for command in "${commands[@]}"; do
    if [ "$command" = convert ]; then
      rm -rf "$convert_dir" && mkdir -p "$convert_dir" && cp "$small" "$convert_dir/small.parquet"
    fi
    status=0
    (ulimit -v "$kib"; run_command "$command" >/dev/null 2>"$work/err" </dev/null) || status=$?
    verdict="$(judge "$status" "$work/err" "$command")"
    key="$command $status"
    [ "$verdict" = loader ] && key="$command loader"
    seen[$key]=$((${seen[$key]:-0} + 1))
    if [ -n "$verdict" ] && [ "$verdict" != loader ]; then
      broken=1
      printf '%8d KiB %-9s %s: %s\n' "$kib" "$command" "$verdict" "$(head -c 300 "$work/err" | tr '\n' '|')"
    fi
  done
done

echo
echo "== $from to $to KiB in steps of $step, $rows-row file"
for command in "${commands[@]}"; do
  line=""
  for key in "${!seen[@]}"; do
    [ "${key%% *}" = "$command" ] && line+=" ${key#* }:${seen[$key]}"
  done
  printf '%-9s%s\n' "$command" "$(tr ' ' '\n' <<<"$line" | sort -t: -k1,1 | tr '\n' ' ')"
done
exit "$broken"
