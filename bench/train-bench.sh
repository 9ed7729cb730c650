#!/usr/bin/env bash
# The trainer's speed and memory (run-bench.sh runs it last; it runs alone too).
#
# Times the forward and backward passes of ts1 train on every CPU and on
# one (pinned to CPU 7, away from the interrupts of CPU 0), the median of
# five runs each; then ts1 train end to end on synthetic proteins with a
# planted motif, N and 4N proteins, and its peak memory, which the
# streamed windows keep flat in the number of proteins.
#
# Usage: bench/train-bench.sh [--no-build] [--build-dir DIR] [--scratch DIR] [--proteins N]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/bench"
scratch="$repo/build/train-bench"
do_build=1
proteins=5000

while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) do_build=0 ;;
    --build-dir) build=$2; shift ;;
    --scratch) scratch=$2; shift ;;
    --proteins) proteins=$2; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "train-bench.sh: unknown option $1" >&2; exit 1 ;;
  esac
  shift
done

ncpu=$(nproc)
if [ "$do_build" = 1 ]; then
  [ -d "$build" ] || (cd "$repo" && cmake --preset bench >/dev/null)
  cmake --build "$build" -j 4 --target train_bench ts1-program >/dev/null
fi
bench="$build/bench/train_bench"
ts1="$build/tools/ts1/ts1"
mkdir -p "$scratch"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "== training passes (forward and backward), 4,000,000 windows, median of 5"
pin_cpu=$((ncpu > 7 ? 7 : ncpu - 1))
all=$(for i in 1 2 3 4 5; do "$bench" passes 4000000 "$ncpu"; done | median)
one=$(for i in 1 2 3 4 5; do taskset -c "$pin_cpu" "$bench" passes 1000000 1; done | median)
echo "every CPU ($ncpu threads): $all windows a second (target >= 1000000: $(awk -v r="$all" 'BEGIN { print (r >= 1e6) ? "met" : "MISSED" }'))"
echo "one thread (CPU $pin_cpu):        $one windows a second"

echo "== ts1 train end to end: $proteins and $((4 * proteins)) synthetic proteins, 10 epochs, every CPU"
for n in "$proteins" "$((4 * proteins))"; do
  dir="$scratch/p$n"
  rm -rf "$dir"
  mkdir -p "$dir"
  "$bench" data "$n" 1 "$dir"
  t0=$EPOCHREALTIME
  /usr/bin/time -f %M -o "$dir/time.txt" "$ts1" train --sites "$dir/sites.tsv" "$dir/proteins.fa" -o "$dir/model" \
    --epochs 10 --patience 0 -q
  t1=$EPOCHREALTIME
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  echo "$n proteins: $secs s, peak $(awk '{ printf "%.1f", $1 / 1024 }' "$dir/time.txt") MiB;" \
       "$(grep '^speed' "$dir/model/model.txt" | cut -f2)"
done
