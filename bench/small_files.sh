#!/usr/bin/env bash
# bench/small_files.sh [runs] : queries over thousands of small files, beside
# DuckDB over the same rows as Parquet files, on all processors and on 6.
# 1,000,000 rows are written by a partitioned COPY into 9,423 directories
# (about 106 rows a file) once by `tn query` (FORMAT tarnel) and once by
# DuckDB (FORMAT parquet). Then, medians of `runs` (default 5) alternating
# runs of each side, in process (`--timer`: tn's open + query, DuckDB's
# statement):
#   sum     SELECT sum(v) over every file;
#   top-n   SELECT * … ORDER BY w DESC LIMIT 10 (DuckDB's late
#           materialization reads the files a second time by row id).
# The same runs again under `taskset` to 6 processors: more processors should
# not make a query slower.
# Then filtered scans over one folder of 10,000 files of 100 rows each
# (1,000,000 rows: `block` the file's number, `k` integers 0-999 spread over
# every file, `s` strings 'v0' to 'v9', `f` doubles), each a whole process
# under /usr/bin/time -v beside DuckDB's over the same rows as 10,000
# Parquet files: medians of wall time, processor time (user + system) and
# peak resident memory, and each over DuckDB's:
#   s-and-k  SELECT count(*) … WHERE s = 'v3' AND k < 10: every file read;
#   block    SELECT count(*) … WHERE s = 'v3' AND block < 100: the files'
#            statistics rule out all but 100 files.
# TN_BENCH_ONLY, an extended regular expression, picks the queries by name
# (sum, top-n, s-and-k, block); TN_BENCH_DATA keeps the files for the next run;
# TN_BEFORE, another `tn` (a build before a change), is timed too, in the same
# alternation, over the same files.
# Needs nothing but a checkout: it builds what it runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release >/dev/null
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
work="$(mktemp -d "${TMPDIR:-/tmp}/tn-small-files.XXXXXX")"
trap 'rm -rf "$work"' EXIT
data="${TN_BENCH_DATA:-$work}/small-files"
mkdir -p "$data"
only="${TN_BENCH_ONLY:-}"
before="${TN_BEFORE:-}"
wanted() { [[ -z $only || $1 =~ $only ]]; }

rows="SELECT range AS i, range % 9423 AS p, hash(range) % 1000 AS v, (range * 7) % 100000 AS w,
  'name-' || (range % 97) AS s, range * 0.5 AS f FROM range(1000000)"
# `tn query` needs a file to name; the statements read others.
"$sql" "COPY (SELECT 1 AS x) TO '$work/anchor.parquet' (FORMAT parquet)" >/dev/null
"$tn" convert -q "$work/anchor.parquet"
anchor="$work/anchor.tarnel"
# The Tarnel files are written by this checkout's tn every run.
if wanted sum || wanted top-n; then
  rm -rf "$data/tn"
  "$tn" query "$anchor" -s "COPY ($rows) TO '$data/tn' (FORMAT tarnel, PARTITION_BY (p))" >/dev/null
  [ -d "$data/pq" ] || "$sql" "COPY ($rows) TO '$data/pq' (FORMAT parquet, PARTITION_BY (p))" >/dev/null
  echo "$(find "$data/tn" -name '*.tarnel' | wc -l) Tarnel files, $(find "$data/pq" -name '*.parquet' | wc -l) Parquet files"
fi

# Seconds of the named steps of the last "Run Time (s): ..." line.
steps() {
  awk -v steps="$1" '/^Run Time/ { n = split(steps, names, ","); for (j = 1; j <= n; j++) want[names[j]] = 1
    total = 0; for (i = 1; i < NF; i++) if ($i in want) total += $(i + 1); last = total }
    END { printf "%.4f\n", last }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# name, query over `FROM files`, and the taskset prefix (empty: every processor).
bench() {
  local name="$1" query="$2" cpus="$3"
  wanted "$name" || return 0
  local from_tarnel="FROM read_tarnel('$data/tn/*/*.tarnel')" from_parquet="FROM read_parquet('$data/pq/*/*.parquet')"
  local tq="${query//FROM files/$from_tarnel}" pq="${query//FROM files/$from_parquet}"
  local -a pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  : >"$work/t"; : >"$work/p"; : >"$work/b"
  for _ in $(seq "$runs"); do
    "${pin[@]}" "$tn" query "$anchor" -s "$tq" --timer </dev/null 2>&1 >/dev/null | steps open,query >>"$work/t"
    "${pin[@]}" "$sql" --timer "$pq" </dev/null 2>&1 >/dev/null | steps query >>"$work/p"
    [ -z "$before" ] || "${pin[@]}" "$before" query "$anchor" -s "$tq" --timer </dev/null 2>&1 >/dev/null |
      steps open,query >>"$work/b"
  done
  awk -v w="$name" -v c="${cpus:-all}" -v t="$(median <"$work/t")" -v d="$(median <"$work/p")" \
    'BEGIN { printf "%-8s processors %-5s tn %7.3f s  duckdb parquet %7.3f s  %5.2fx", w, c, t, d, t / d }'
  [ -z "$before" ] || awk -v t="$(median <"$work/t")" -v b="$(median <"$work/b")" \
    'BEGIN { printf "  tn before %7.3f s  after/before %5.2fx", b, t / b }'
  echo
}

for cpus in "" 0-5; do
  bench sum "SELECT sum(v) FROM files" "$cpus"
  bench top-n "SELECT * FROM files ORDER BY w DESC LIMIT 10" "$cpus"
done

wanted s-and-k || wanted block || exit 0
# One folder of 10,000 files: each side's partitioned COPY by `n`, each
# partition's one file then moved up as <n>.<extension>.
flat_rows="SELECT range // 100 AS n, range // 100 AS block, hash(range) % 1000 AS k,
  'v' || (hash(range + 1) % 10) AS s, range * 0.25 AS f FROM range(1000000)"
flatten() {  # partitioned directory, folder, extension
  mkdir -p "$2"
  perl -e 'for my $d (glob("$ARGV[0]/n=*")) { my @f = glob("$d/*.$ARGV[2]"); die "$d: not one file\n" if @f != 1;
    (my $n = $d) =~ s/.*=//; rename($f[0], "$ARGV[1]/$n.$ARGV[2]") or die "$!\n"; }' "$1" "$2" "$3"
  rm -rf "$1"
}
rm -rf "$data/flat-tn" "$data/flat-parts"
"$tn" query "$anchor" -s "COPY ($flat_rows) TO '$data/flat-parts' (FORMAT tarnel, PARTITION_BY (n))" >/dev/null
flatten "$data/flat-parts" "$data/flat-tn" tarnel
if [ ! -d "$data/flat-pq" ]; then
  "$sql" "COPY ($flat_rows) TO '$data/flat-parts' (FORMAT parquet, PARTITION_BY (n))" >/dev/null
  flatten "$data/flat-parts" "$data/flat-pq" parquet
fi
echo "$(find "$data/flat-tn" -name '*.tarnel' | wc -l) Tarnel files, $(find "$data/flat-pq" -name '*.parquet' | wc -l) Parquet files in one folder"

# "wall processor peak-MB" of one whole process, from /usr/bin/time -v.
measured() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null </dev/null | awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + t[i] }
    /User time/ { cpu += $2 } /System time/ { cpu += $2 } /Maximum resident/ { kb = $2 }
    END { printf "%.3f %.2f %.1f\n", wall, cpu, kb / 1024 }'
}
whole() {  # name, query over `FROM files`
  wanted "$1" || return 0
  local from_tarnel="FROM read_tarnel('$data/flat-tn/*.tarnel')" from_parquet="FROM read_parquet('$data/flat-pq/*.parquet')"
  local tq="${2//FROM files/$from_tarnel}" pq="${2//FROM files/$from_parquet}"
  local answer expected
  answer=$("$tn" query "$anchor" -s "$tq" | grep -o '[0-9][0-9]*' | tail -n 1)
  expected=$("$sql" "$pq" | tail -n +4 | grep -o '[0-9][0-9]*' | tail -n 1)
  [ "$answer" = "$expected" ] || { echo "$1: tn answers $answer, DuckDB $expected" >&2; exit 1; }
  : >"$work/t"; : >"$work/p"; : >"$work/b"
  for _ in $(seq "$runs"); do
    measured "$tn" query "$anchor" -s "$tq" >>"$work/t"
    measured "$sql" "$pq" >>"$work/p"
    [ -z "$before" ] || measured "$before" query "$anchor" -s "$tq" >>"$work/b"
  done
  local col t p
  local -a out=()
  for col in 1 2 3; do
    t=$(awk -v c=$col '{ print $c }' "$work/t" | median)
    p=$(awk -v c=$col '{ print $c }' "$work/p" | median)
    out+=("$t" "$p")
  done
  awk -v w="$1" -v tw="${out[0]}" -v pw="${out[1]}" -v tc="${out[2]}" -v pc="${out[3]}" -v tm="${out[4]}" -v pm="${out[5]}" \
    'BEGIN { printf "%-8s wall tn %6.3f s duckdb %6.3f s %5.2fx  processor tn %6.2f s duckdb %6.2f s %5.2fx  peak tn %6.1f MB duckdb %6.1f MB %5.2fx\n",
      w, tw, pw, tw / pw, tc, pc, tc / pc, tm, pm, tm / pm }'
  [ -z "$before" ] || awk -v tw="${out[0]}" -v bw="$(awk '{ print $1 }' "$work/b" | median)" \
    -v tc="${out[2]}" -v bc="$(awk '{ print $2 }' "$work/b" | median)" \
    -v tm="${out[4]}" -v bm="$(awk '{ print $3 }' "$work/b" | median)" \
    'BEGIN { printf "%-8s before: wall %6.3f s (after/before %5.2fx)  processor %6.2f s (%5.2fx)  peak %6.1f MB (%5.2fx)\n",
      "", bw, tw / bw, bc, tc / bc, bm, tm / bm }'
}
echo "load: $(uptime | sed 's/.*load average: //')"
whole s-and-k "SELECT count(*) FROM files WHERE s = 'v3' AND k < 10"
whole block "SELECT count(*) FROM files WHERE s = 'v3' AND block < 100"
echo "load: $(uptime | sed 's/.*load average: //')"
