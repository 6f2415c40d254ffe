#!/usr/bin/env bash
# bench/busy_profile.sh command [args...] : runs the command and samples
# every thread of its process every TN_BUSY_INTERVAL seconds (default 0.05)
# from /proc/<pid>/task/*/schedstat (nanoseconds on a processor and waiting
# for one) and comm (the thread's name: the runtime's workers are
# "tn-worker", DuckDB's threads keep the process's name). Prints a timeline,
# one line a sample, of the processors busy in each group of threads, then
# for each group its threads, processor seconds, seconds runnable but
# waiting for a processor (a thread woken waits there until a processor
# takes it), seconds neither (asleep: waiting for work, a lock or a turn)
# and the times its threads were put on a processor, and the whole
# process's busy processors over its wall time, then what the kernel counted
# for the process (getrusage, through GNU time): its peak memory and its
# voluntary and involuntary context switches. With TN_BUSY_TIMELINE=0 only
# the summary. The command's output goes to /dev/null.
set -euo pipefail
interval="${TN_BUSY_INTERVAL:-0.05}"
samples="$(mktemp "${TMPDIR:-/tmp}/tn-busy.XXXXXX")"
rusage="$(mktemp "${TMPDIR:-/tmp}/tn-busy-rusage.XXXXXX")"
trap 'rm -f "$samples" "$rusage"' EXIT

/usr/bin/time -f "%M %w %c" -o "$rusage" "$@" >/dev/null &
timer=$!
start=$(date +%s%N)
# The command itself, GNU time's child.
pid=""
while [ -z "$pid" ] && kill -0 "$timer" 2>/dev/null; do
  pid="$(pgrep -P "$timer" | head -1 || true)"
done
[ -n "$pid" ] || pid="$timer"
# One line a thread a sample: time, thread id, name, ns run, ns waiting.
while kill -0 "$pid" 2>/dev/null; do
  now=$(date +%s%N)
  for task in /proc/"$pid"/task/*; do
    { read -r run wait slices <"$task/schedstat" && read -r name <"$task/comm" &&
      echo "$now ${task##*/} ${name// /_} $run $wait $slices"; } 2>/dev/null || true
  done
  sleep "$interval"
done >"$samples"
status=0
wait "$timer" || status=$?
end=$(date +%s%N)

awk -v start="$start" -v end="$end" -v timeline="${TN_BUSY_TIMELINE:-1}" '
  {
    t = $1; tid = $2; name = $3
    if (t != last_t) { if (last_t != "") flush(); last_t = t }
    if (!(tid in seen)) { seen[tid] = 1; threads[name]++; group[tid] = name; groups[name] = 1 }
    run_now[tid] = $4; wait_now[tid] = $5; slices_now[tid] = $6
  }
  # What each thread did since the sample before.
  function flush(   tid, d, line, g, dt) {
    dt = (last_t - prev_t) / 1e9
    for (g in groups) busy[g] = 0
    for (tid in run_now) {
      d = run_now[tid] - (tid in run_then ? run_then[tid] : 0)
      busy[group[tid]] += d
      run_total[group[tid]] += d
      wait_total[group[tid]] += wait_now[tid] - (tid in wait_then ? wait_then[tid] : 0)
      slices_total[group[tid]] += slices_now[tid] - (tid in slices_then ? slices_then[tid] : 0)
      run_then[tid] = run_now[tid]; wait_then[tid] = wait_now[tid]; slices_then[tid] = slices_now[tid]
    }
    if (prev_t != "" && timeline == 1 && dt > 0) {
      line = sprintf("%7.2f s", (last_t - start) / 1e9)
      for (g in groups) line = line sprintf("  %s %5.1f", g, busy[g] / 1e9 / dt)
      print line
    }
    prev_t = last_t
    delete run_now; delete wait_now; delete slices_now
  }
  END {
    flush()
    wall = (end - start) / 1e9
    printf "%-14s %7s %10s %12s %10s %10s\n", "threads", "count", "cpu_s", "runnable_s", "asleep_s", "runs"
    for (g in groups) {
      total += run_total[g]
      printf "%-14s %7d %10.2f %12.2f %10.2f %10d\n", g, threads[g], run_total[g] / 1e9, wait_total[g] / 1e9,
        threads[g] * wall - (run_total[g] + wait_total[g]) / 1e9, slices_total[g]
    }
    printf "wall %.2f s, processor %.2f s, busy %.1f of the processors\n", wall, total / 1e9, total / 1e9 / wall
  }' "$samples"
awk '{ printf "peak %d MiB, voluntary switches %d, involuntary switches %d\n", $1 / 1024, $2, $3 }' "$rusage"
exit "$status"
