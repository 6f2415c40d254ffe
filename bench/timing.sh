# shellcheck shell=bash
# Sourced by the benchmark scripts: the figures they make of their runs.

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# `$1` over `$2` to two places, "-" when `$2` is not above zero.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# Seconds of the named steps of the last "Run Time (s): ..." line.
steps() {
  awk -v steps="$1" '/^Run Time/ { n = split(steps, names, ","); for (j = 1; j <= n; j++) want[names[j]] = 1
    total = 0; for (i = 1; i < NF; i++) if ($i in want) total += $(i + 1); last = total }
    END { printf "%.4f\n", last }'
}
