#!/usr/bin/env bash
# Builds the fuzz targets with the `fuzz` preset (clang, address and
# undefined-behaviour sanitizers) and runs each one from its seed corpus for
# a fixed time. Fails when any target crashes, hangs or breaks one of its
# checks; the input that did it is kept in the output folder.
#
# Usage: tests/fuzz/smoke.sh [seconds per target]        (default 60)
# Environment:
#   FUZZ_BUILD_DIR  build folder (default: the preset's, build/fuzz)
#   FUZZ_OUT_DIR    where new inputs, logs and crashing inputs go
#                   (default: a fresh temporary folder)
#   FUZZ_WORKERS    fuzzing processes per target (default 1); as many targets
#                   run at once as the CPUs hold that many workers
#   FUZZ_TARGETS    the targets to run (default: all of them)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
workers=${FUZZ_WORKERS:-1}
targets=${FUZZ_TARGETS:-fuzz_sequence_reader fuzz_weight_reader fuzz_long_weight_item fuzz_fields fuzz_run \
  fuzz_fasta_input fuzz_plan fuzz_shard_scan fuzz_merge fuzz_report_html}
out=${FUZZ_OUT_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/ts1-fuzz.XXXXXX")}

# Longest input per target: sequence records must reach past column 5000,
# and report-html's seeds hold the four files of a run.
max_len() {
  case "$1" in
    fuzz_sequence_reader | fuzz_report_html) echo 16384 ;;
    fuzz_fields) echo 64 ;;
    fuzz_long_weight_item) echo 256 ;;
    fuzz_run) echo 288 ;;
    fuzz_shard_scan) echo 512 ;;
    *) echo 4096 ;;
  esac
}

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets

# Runs target $1 for its time; its report goes to $out/$1/report.txt and its
# exit status (0: passed) to $out/$1/status.
run_target() {
  local t=$1 dir="$out/$1" status=0 runs
  mkdir -p "$dir/corpus" "$dir/crashes"
  {
    echo "== $t: ${seconds}s on $workers worker(s), output in $dir"
    args=(-max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=30 -rss_limit_mb=4096
          -print_final_stats=1 -artifact_prefix="$dir/crashes/")
    if [ "$workers" -gt 1 ]; then
      (cd "$dir" && "$build/tests/fuzz/$t" "${args[@]}" -jobs="$workers" -workers="$workers" \
         corpus "$root/tests/fuzz/corpus/$t" >"$dir/main.log" 2>&1) || status=$?
      cat "$dir"/fuzz-*.log >"$dir/fuzz.log" 2>/dev/null || true
    else
      (cd "$dir" && "$build/tests/fuzz/$t" "${args[@]}" \
         corpus "$root/tests/fuzz/corpus/$t" >"$dir/fuzz.log" 2>&1) || status=$?
    fi
    runs=$(awk -F: '/stat::number_of_executed_units/ {n += $NF} END {print n + 0}' "$dir/fuzz.log")
    echo "   $runs executions"
    if [ "$status" -ne 0 ] || ls "$dir/crashes/"* >/dev/null 2>&1; then
      echo "   FAILED (status $status):"
      grep -E -A30 'ERROR|check failed|deadly signal|timeout' "$dir/fuzz.log" | head -60 || true
      ls "$dir/crashes/" || true
      [ "$status" -ne 0 ] || status=1
    fi
  } >"$dir/report.txt"
  echo "$status" >"$dir/status"
}

# As many targets at once as the CPUs take, each with its workers.
at_once=$(( $(nproc) / workers ))
[ "$at_once" -ge 1 ] || at_once=1
running=0
for t in $targets; do
  if [ "$running" -ge "$at_once" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait

failed=()
for t in $targets; do
  cat "$out/$t/report.txt"
  [ "$(cat "$out/$t/status" 2>/dev/null)" = 0 ] || failed+=("$t")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs under $out/<target>/crashes)"
  exit 1
fi
echo "all fuzz targets passed"
