#!/usr/bin/env bash
# Whole-run benchmark of testingShift1 against the literal reference model.
#
# Builds the bench preset (release flags; program, reference_model and the
# data-set generator bench-data), writes a seeded data set, and times on the
# same files: the program on every CPU, on one CPU (--cpu, not 0), at several
# thread counts, the reference model (on a prefix of the data set, scaled by
# windows), and the start-up of both (weights read, empty "STDIN"). Checks
# that every output of the program equals the reference's byte for byte on
# the prefix, and is the same at every thread count on the full set. Prints
# windows per second, the ratios, scaling efficiency and peak memory, and
# whether the performance targets are met; and, as the machine's own limit
# on scaling, how much slower one-thread copies run when one runs per CPU,
# all released together, on the full set (and, beside it, on the prefix),
# in the same rounds as the runs at every CPU and at one thread; and, since
# a copy among the others runs ten times as long as the program at every
# CPU, the program at every CPU on the set once per CPU (the copies' work)
# against the copies, taking turns. Memory is compared with runs on the set
# doubled and once per CPU.
# Also times the program with the vector exponential switched off
# (testingShift1-scalar-exp) and, with --baseline REV, revision REV's program
# (built in a temporary git worktree) beside the program at one thread and
# every CPU, the three taking turns on the same files; and checks at every
# thread count that all of them write the same bytes.
# A saturated weight set beside the data set (bench-data --saturated, the
# same sequences) has most hidden and output sums at |z| >= 88, where the
# exponential leaves its ordinary range; the share of such sigmoids is
# counted (libexpf_census.so preloaded into the program with the scalar
# exponential, whose every sigmoid is one call of expf) and printed. The
# same count gives the fixed costs of a run at every CPU and at one thread:
# from the start to the moment the last scoring thread began its first
# sigmoid, and from the last sigmoid to the end.
# With --baseline, one core: the program and the baseline pinned to one
# CPU other than 0 (--cpu), in pairs that alternate which goes first, on the
# existing data and on the saturated set; the median of the pairs' ratios.
# A separate section times ts1 scan on the data set as a gzipped FASTA
# file against the program on the prepared sequence file, at one thread and
# on every CPU, and checks that its legacy files are the program's.
#
# Usage: bench/run-bench.sh [options]
#   --no-build             use the binaries already in the build folder
#   --build-dir DIR        build folder (default: the bench preset's, build/bench)
#   --scratch DIR          data set and outputs (default: build/bench-data)
#   --sequences N          sequences in the data set (default 20000)
#   --seed S               data-set seed (default 1)
#   --reference-prefix N   sequences the reference model runs on (default 2000; 0: all)
#   --repeat R             timed runs of each program configuration, the fastest kept (default 5)
#   --max-load L           first wait (up to 15 minutes) for the one-minute load average to fall below L
#   --threads "A B ..."    thread counts (default "1 2 4 8" and every CPU)
#   --keep-outputs         keep every run's output files (by default only the ones compared against)
#   --baseline REV         also build and time the program of git revision REV (its build is kept
#                          in the scratch folder under baseline/ and reused for the same commit)
#   --no-ts1               leave out the ts1 scan section
#   --cpu C                the CPU of the one-core pairs and census (default: the last one; not 0,
#                          which takes the machine's interrupts)
#   --pairs N              one-core pairs of the program and the baseline on each data set (default 7)
#   --pairs-only           stop after the census and the one-core pairs
#   --no-train             leave out the trainer's section (bench/train-bench.sh)
#   --long-only            only the data set and the rounds at every CPU on the set once per CPU
#   --busy-rounds N        more such rounds, each of whose runs starts right after another process
#                          wrote 2 GB to the scratch folder's file system (default 2)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=""
scratch="$repo/build/bench-data"
do_build=1
sequences=20000
seed=1
ref_prefix=2000
repeat=5
max_load=""
thread_list=""
keep=0
baseline_rev=""
with_ts1=1
pin_cpu=""
pairs=7
pairs_only=0
with_train=1
long_only=0
busy_rounds=2

die() { echo "run-bench.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) do_build=0 ;;
    --build-dir) build=$2; shift ;;
    --scratch) scratch=$2; shift ;;
    --sequences) sequences=$2; shift ;;
    --seed) seed=$2; shift ;;
    --reference-prefix) ref_prefix=$2; shift ;;
    --repeat) repeat=$2; shift ;;
    --max-load) max_load=$2; shift ;;
    --threads) thread_list=$2; shift ;;
    --keep-outputs) keep=1 ;;
    --baseline) baseline_rev=$2; shift ;;
    --no-ts1) with_ts1=0 ;;
    --cpu) pin_cpu=$2; shift ;;
    --pairs) pairs=$2; shift ;;
    --pairs-only) pairs_only=1 ;;
    --no-train) with_train=0 ;;
    --long-only) long_only=1; with_ts1=0; with_train=0 ;;
    --busy-rounds) busy_rounds=$2; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
  esac
  shift
done

export LC_ALL=C
# Absolute, since the runs link their inputs from folders of their own.
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
ncpu=$(nproc)
[ -n "$pin_cpu" ] || pin_cpu=$((ncpu - 1))
[ -n "$thread_list" ] || thread_list="1 2 4 8 $ncpu"
# Thread counts the machine has, each once, in ascending order.
thread_list=$(for t in $thread_list; do [ "$t" -ge 1 ] && [ "$t" -le "$ncpu" ] && echo "$t"; done | sort -nu | tr '\n' ' ')

[ -x /usr/bin/time ] || die "/usr/bin/time is missing (apt-get install time)"
command -v taskset >/dev/null || die "taskset is missing (apt-get install util-linux)"

# --- Build ------------------------------------------------------------------
if [ -z "$build" ]; then build="$repo/build/bench"; preset_dir=(); else preset_dir=(-B "$build"); fi
if [ "$do_build" = 1 ]; then
  (cd "$repo" && cmake --preset bench "${preset_dir[@]}" >/dev/null)
  cmake --build "$build" -j "$ncpu" --target testingShift1 testingShift1-scalar-exp reference_model bench-data \
    expf_census >/dev/null
  if [ "$with_ts1" = 1 ] && ! cmake --build "$build" -j "$ncpu" --target ts1-program >/dev/null 2>&1; then
    echo "run-bench.sh: ts1 could not be built (zlib missing?): its section is left out" >&2
    with_ts1=0
  fi
fi
ts1_program="$build/tools/ts1/ts1"
if [ "$with_ts1" = 1 ] && [ ! -x "$ts1_program" ]; then
  echo "run-bench.sh: $ts1_program is not built: the ts1 section is left out" >&2
  with_ts1=0
fi
program="$build/src/testingShift1"
scalar_program="$build/bench/testingShift1-scalar-exp"
reference="$build/tests/reference/reference_model"
generator="$build/bench/bench-data"
census="$build/bench/libexpf_census.so"
for f in "$program" "$scalar_program" "$reference" "$generator"; do [ -x "$f" ] || die "$f is not built"; done
[ -f "$census" ] || die "$census is not built"

# The baseline: REV's program, built once per commit in a temporary worktree
# with the bench preset's flags.
baseline=""
if [ -n "$baseline_rev" ]; then
  commit=$(git -C "$repo" rev-parse --verify "$baseline_rev^{commit}") || die "--baseline: no revision $baseline_rev"
  baseline="$scratch/baseline/$commit/testingShift1"
  if [ ! -x "$baseline" ]; then
    echo "== building the baseline, $baseline_rev ($commit)"
    tree=$(mktemp -d)
    git -C "$repo" worktree add --detach -q "$tree/src" "$commit"
    status=0
    (cd "$tree/src" && cmake --preset bench -B "$tree/build" -DTS1_TESTS=OFF -DTS1_BENCH=OFF >/dev/null &&
      cmake --build "$tree/build" -j "$ncpu" --target testingShift1 >/dev/null) || status=$?
    if [ "$status" = 0 ]; then
      mkdir -p "$(dirname "$baseline")"
      cp "$tree/build/src/testingShift1" "$baseline"
    fi
    git -C "$repo" worktree remove --force "$tree/src"
    rm -rf "$tree"
    [ "$status" = 0 ] || die "the baseline $baseline_rev did not build"
  fi
fi

# --- Data set ---------------------------------------------------------------
data="$scratch/data"
runs="$scratch/runs"
mkdir -p "$data" "$runs"
echo "== data set: $sequences sequences, seed $seed, in $data"
"$generator" "$data" --sequences "$sequences" --seed "$seed"
mkdir -p "$data/prefix" "$data/empty"
if [ "$ref_prefix" -gt 0 ] && [ "$ref_prefix" -lt "$sequences" ]; then
  head -n "$ref_prefix" "$data/STDIN" > "$data/prefix/STDIN"
else
  ref_prefix=$sequences
  cp "$data/STDIN" "$data/prefix/STDIN"
fi
: > "$data/empty/STDIN"
# Twice the records, to see that memory does not grow with them.
mkdir -p "$data/double"
cat "$data/STDIN" "$data/STDIN" > "$data/double/STDIN"
# The records once per CPU: at every CPU the program does on them the work
# of one one-thread copy per CPU on the set, in about the same time.
mkdir -p "$data/long"
for ((c = 0; c < ncpu; c++)); do cat "$data/STDIN"; done > "$data/long/STDIN"
for d in prefix empty double long; do ln -sf ../Weights1 ../Weights2 "$data/$d/"; done
# The saturated weights, with the same sequences (a link to them, made
# after the generator wrote its own empty STDIN, which through an earlier
# link would empty the data set's).
rm -rf "$data/saturated"
mkdir -p "$data/saturated"
"$generator" "$data/saturated" --sequences 0 --seed "$seed" --saturated > /dev/null
ln -sf ../STDIN "$data/saturated/"

# Windows of a sequence file, from the record layout: the residues start
# after the first ">" of columns 1-6 plus six columns and end at the first
# blank, within the first 5000 columns; L residues give L - 39 windows.
windows_of() {
  awk '{ g = index(substr($0, 1, 6), ">"); s = substr($0, g + 7, 5000 - (g + 6)); n = index(s, " ");
         L = n ? n - 1 : length(s); if (L > 39) w += L - 39 } END { print w + 0 }' "$1"
}
win_full=$(windows_of "$data/STDIN")
win_prefix=$(windows_of "$data/prefix/STDIN")
cat "$data"/STDIN "$data"/Weights1 "$data"/Weights2 > /dev/null  # into the page cache
# Written to disk before anything is timed: once the system holds enough
# unwritten file data, it writes it back while the runs go on and holds up
# whichever run writes most at that moment, one writing thread far more
# than many processes that write.
sync

# --- Timed runs ---------------------------------------------------------------
# run_once NAME INPUT CPUS EXE [ARG ...]: one run in runs/NAME on the files
# of INPUT (a folder), on the CPUs given ("" for all); sets secs and peak_kib.
run_once() {
  local name=$1 input=$2 cpus=$3 exe=$4 dir="$runs/$1" t0 t1 status
  shift 4
  rm -rf "$dir"
  mkdir -p "$dir"
  ln -s "$input/Weights1" "$input/Weights2" "$input/STDIN" "$dir/"
  local pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  t0=$EPOCHREALTIME
  status=0
  (cd "$dir" && /usr/bin/time -f %M -o time.txt "${pin[@]}" "$exe" "$@" > stdout.txt) || status=$?
  t1=$EPOCHREALTIME
  [ "$status" = 0 ] || die "$name: $exe ended with status $status"
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  peak_kib=$(tail -n 1 "$dir/time.txt")
}

# timed NAME INPUT CPUS EXE RUNS: the fastest of RUNS runs and the highest peak.
timed() {
  local name=$1 input=$2 cpus=$3 exe=$4 n=$5 best="" peak=0 i
  for ((i = 1; i <= n; i++)); do
    run_once "$name" "$input" "$cpus" "$exe"
    if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; fi
    [ "$peak_kib" -gt "$peak" ] && peak=$peak_kib
  done
  T[$name]=$best
  M[$name]=$peak
}

# keep_best NAME: the fastest time (secs) and the highest peak (peak_kib) so far of NAME.
keep_best() {
  if [ -z "${T[$1]:-}" ] || awk -v a="$secs" -v b="${T[$1]}" 'BEGIN { exit !(a < b) }'; then T[$1]=$secs; fi
  if [ "$peak_kib" -gt "${M[$1]:-0}" ]; then M[$1]=$peak_kib; fi
}

# timed_together INPUT RUNS NAME CPUS EXE [NAME CPUS EXE ...]: RUNS rounds,
# each running every EXE once in turn on the CPUs given ("" for all); keeps
# each one's fastest time and highest peak.
timed_together() {
  local input=$1 n=$2 i j
  shift 2
  local triples=("$@")
  for ((i = 1; i <= n; i++)); do
    for ((j = 0; j < ${#triples[@]}; j += 3)); do
      run_once "${triples[j]}" "$input" "${triples[j + 1]}" "${triples[j + 2]}"
      keep_best "${triples[j]}"
    done
  done
}

outputs=(stdout.txt Tempor.dat TestingResult.dat STDOUT)
mismatches=0
# same A B: every output of run B equals that of run A byte for byte.
same() {
  local f
  for f in "${outputs[@]}"; do
    if ! cmp -s "$runs/$1/$f" "$runs/$2/$f"; then
      echo "   MISMATCH: $f of $2 differs from $1"
      mismatches=$((mismatches + 1))
    fi
  done
}
drop() { [ "$keep" = 1 ] || rm -f "${outputs[@]/#/$runs/$1/}"; }

declare -A T M
# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
if [ -n "$max_load" ]; then
  for ((i = 0; i < 90; i++)); do
    awk -v l="$max_load" '{ exit !($1 < l) }' /proc/loadavg && break
    [ "$i" = 0 ] && echo "== waiting for the load average to fall below $max_load ($(cut -d' ' -f1 /proc/loadavg) now)"
    sleep 10
  done
fi
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== machine: $ncpu CPUs; load average $load_before"

# census NAME INPUT CPUS: the scalar-exponential program with the census
# preloaded; sets census_line to what it printed.
census_of() {
  local dir="$runs/$1" pin=()
  rm -rf "$dir"
  mkdir -p "$dir"
  ln -s "$2/Weights1" "$2/Weights2" "$2/STDIN" "$dir/"
  [ -n "$3" ] && pin=(taskset -c "$3")
  (cd "$dir" && LD_PRELOAD="$census" "${pin[@]}" "$scalar_program" > stdout.txt 2> census.txt) || die "$1: the census run failed"
  census_line=$(grep '^expf calls' "$dir/census.txt") || die "$1: the census printed nothing"
  rm -rf "$dir"
}
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<< "$2"; }
if [ "$long_only" = 0 ]; then
echo "== census of the sigmoids and fixed costs (the program with the scalar exponential, libexpf_census.so)"
for set in existing saturated; do
  input=$data
  [ "$set" = saturated ] && input=$data/saturated
  for where in every one; do
    cpus=""
    [ "$where" = one ] && cpus=$pin_cpu
    census_of "census-$set-$where" "$input" "$cpus"
    calls=$(field calls "$census_line")
    special=$(field special "$census_line")
    printf '   %-9s %-5s CPU(s): %s of %s sigmoids at |z| >= 88 (%s %%); %s threads; start to the first sigmoid of the last thread %s ms, last sigmoid to the end %s ms\n' \
      "$set" "$where" "$special" "$calls" "$(awk -v s="$special" -v c="$calls" 'BEGIN { printf "%.1f", 100 * s / c }')" \
      "$(field threads "$census_line")" "$(field first_on_every_thread_ms "$census_line")" "$(field last_to_end_ms "$census_line")"
  done
done

# One core, the program against the baseline, in pairs taking turns at
# going first, on CPU pin_cpu: each pair's ratio is the baseline's time
# over the program's, and the median of the pairs is the figure.
if [ -n "$baseline" ]; then
  echo "== one core (CPU $pin_cpu): the program and the baseline $baseline_rev in $pairs pairs taking turns, on the existing and the saturated set"
  for set in existing saturated; do
    input=$data
    [ "$set" = saturated ] && input=$data/saturated
    ratios=()
    for ((i = 1; i <= pairs; i++)); do
      for step in $(if ((i % 2)); then echo program baseline; else echo baseline program; fi); do
        if [ "$step" = program ]; then
          run_once "pair-$set" "$input" "$pin_cpu" "$program"; program_secs=$secs
        else
          run_once "pair-base-$set" "$input" "$pin_cpu" "$baseline"; base_secs=$secs
        fi
      done
      ratios+=("$(awk -v b="$base_secs" -v p="$program_secs" 'BEGIN { printf "%.3f", b / p }')")
    done
    same "pair-base-$set" "pair-$set"
    drop "pair-base-$set"
    drop "pair-$set"
    echo "   $set: baseline / program $(printf '%s\n' "${ratios[@]}" | median) (pairs: ${ratios[*]}); last pair ${base_secs} s and ${program_secs} s"
  done
fi
if [ "$pairs_only" = 1 ]; then
  if [ "$mismatches" = 0 ]; then echo "outputs: the program's equal the baseline's on both sets"; else echo "outputs: $mismatches MISMATCH(ES)"; exit 1; fi
  exit 0
fi
fi

if [ "$long_only" = 0 ]; then
echo "== start-up (weights read, empty STDIN), fastest of 5"
timed start-program "$data/empty" "" "$program" 5
timed start-reference "$data/empty" "" "$reference" 5
same start-reference start-program
fi

# What the machine itself allows: one one-thread copy of the program per CPU,
# each pinned to its CPU and in its own folder, all released at the same
# moment once every one is ready. The time of one copy alone over the mean
# time of a copy among them bounds the scaling efficiency any program can
# reach here (shared caches, memory, clock, file system, other guests).
# copies_at_once NAME INPUT: one such run on the files of INPUT; keeps the
# fastest mean under NAME.
copies_at_once() {
  local name=$1 input=$2 c go="$runs/go"
  rm -rf "$runs"/copy* "$go"
  mkfifo "$go"
  for ((c = 0; c < ncpu; c++)); do
    mkdir -p "$runs/copy$c"
    ln -s "$input/Weights1" "$input/Weights2" "$input/STDIN" "$runs/copy$c/"
  done
  for ((c = 0; c < ncpu; c++)); do
    (
      cd "$runs/copy$c"
      exec 3<> "$go"  # opened for reading and writing, so that opening does not wait
      : > ready
      read -r -t 60 -u 3 _ || exit 1
      s0=$EPOCHREALTIME
      taskset -c "$c" "$program" > stdout.txt || exit 1
      s1=$EPOCHREALTIME
      awk -v a="$s0" -v b="$s1" 'BEGIN { printf "%.4f\n", b - a }' > wall.txt
    ) &
  done
  while [ "$(find "$runs" -path "$runs/copy*/ready" | wc -l)" -lt "$ncpu" ]; do sleep 0.01; done
  for ((c = 0; c < ncpu; c++)); do echo go; done > "$go"
  wait
  [ "$(find "$runs" -path "$runs/copy*/wall.txt" | wc -l)" = "$ncpu" ] || die "$name: a copy of the program failed"
  secs=$(cat "$runs"/copy*/wall.txt | awk '{ s += $1; n++ } END { printf "%.4f", s / n }')
  peak_kib=0
  keep_best "$name"
  rm -rf "$runs"/copy* "$go"
}

if [ "$long_only" = 0 ]; then
# Every CPU and one thread, side by side: the program, the program with the
# vector exponential off and the baseline take turns, round after round,
# with the copies at once, so that the drift of the machine's speed falls on
# all of them alike.
side=(all "" "$program" t1 "$pin_cpu" "$program" scalar-all "" "$scalar_program" scalar-t1 "$pin_cpu" "$scalar_program")
if [ -n "$baseline" ]; then side+=(base-all "" "$baseline" base-t1 "$pin_cpu" "$baseline"); fi
echo "== side by side, taking turns, on the full set: the program, the vector exponential off${baseline:+, the baseline $baseline_rev},"
echo "   every CPU and one thread; and $ncpu one-thread copies of the program at once"
for ((i = 1; i <= repeat; i++)); do
  timed_together "$data" 1 "${side[@]}"
  copies_at_once copies "$data"
done
for name in scalar-all base-all t1 scalar-t1 base-t1; do
  [ -n "${T[$name]:-}" ] || continue
  same all "$name"
  drop "$name"
done

echo "== program on the full set at the other thread counts; the vector exponential off once each, compared"
for t in $thread_list; do
  [ "$t" = 1 ] && continue
  timed "t$t" "$data" "0-$((t - 1))" "$program" "$repeat"
  timed "scalar-t$t" "$data" "0-$((t - 1))" "$scalar_program" 1
  same all "t$t"
  same all "scalar-t$t"
  drop "t$t"
  drop "scalar-t$t"
done

echo "== reference model on the first $ref_prefix sequences ($win_prefix windows), one run"
timed ref "$data/prefix" "" "$reference" 1
timed prefix-all "$data/prefix" "" "$program" "$repeat"
timed prefix-t1 "$data/prefix" "$pin_cpu" "$program" "$repeat"
same ref prefix-all
same ref prefix-t1
drop prefix-all
drop prefix-t1

echo "== program on the set doubled (the same records twice), once at every CPU and once at one thread, for its memory"
timed double-all "$data/double" "" "$program" 1
timed double-t1 "$data/double" "$pin_cpu" "$program" 1
drop double-all
drop double-t1

echo "== $ncpu one-thread copies of the program at once, on the first $ref_prefix sequences each, 3 rounds"
for ((i = 1; i <= 3; i++)); do copies_at_once prefix-copies "$data/prefix"; done
fi

# A run at every CPU lasts a tenth of what a copy among all the others does,
# so its start-up and its end weigh ten times as much in it. On the set once
# per CPU the program does the copies' work in about their time, and the
# mean time of a copy over the program's time is its share of the limit.
# The machine's speed drifts from round to round, so each round gives its
# own ratio, the program (and each way of writing the profile asked for)
# and the copies taking turns at going first, and the median of the rounds'
# ratios is the figure. Each run starts on a file system with nothing left
# to write back (sync), or, in the busy rounds, right after another process
# wrote 2 GB to it, which the system is still writing back.
declare -A long_ratios
busy_file="$scratch/busy.bin"
# long_round I BUSY: one round, the program first when I is odd; adds its
# ratio to long_ratios[BUSY].
long_round() {
  local i=$1 busy=$2 step program_secs copy_secs ratio
  for step in $(if ((i % 2)); then echo program copies; else echo copies program; fi); do
    sync
    [ "$busy" = 1 ] && dd if=/dev/zero of="$busy_file" bs=1M count=2048 status=none
    if [ "$step" = program ]; then
      run_once long-all "$data/long" "" "$program"
      keep_best long-all
      drop long-all
      program_secs=$secs
    else
      copies_at_once long-copies "$data"
      copy_secs=$secs
    fi
    rm -f "$busy_file"
  done
  ratio=$(awk -v c="$copy_secs" -v p="$program_secs" 'BEGIN { printf "%.3f", c / p }')
  long_ratios[$busy]+="$ratio "
  echo "   round $i$([ "$busy" = 1 ] && echo ", busy"): the program ${program_secs} s, a copy ${copy_secs} s: $ratio"
}
echo "== program at every CPU on the set $ncpu times over ($((ncpu * win_full)) windows), and $ncpu one-thread copies at"
echo "   once on the set, taking turns; then $busy_rounds rounds whose runs start right after 2 GB written by another process"
for ((i = 1; i <= repeat; i++)); do long_round "$i" 0; done
for ((i = 1; i <= busy_rounds; i++)); do long_round "$i" 1; done
# long_figure BUSY: the median of the rounds' ratios, and the ratios.
long_figure() {
  local r=${long_ratios[$1]:-}
  [ -n "$r" ] || { echo "no rounds"; return 0; }
  printf '%s (rounds: %s)' "$(tr ' ' '\n' <<< "$r" | sed '/^$/d' | median)" "$(tr ' ' '\n' <<< "$r" | sed '/^$/d' | sort -n | tr '\n' ' ' | sed 's/ $//')"
}
if [ "$long_only" = 1 ]; then
  echo
  echo "Load average: $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after; $ncpu CPUs."
  echo "Mean time of a copy over the program's time: $(long_figure 0)"
  echo "  in the rounds right after 2 GB written:    $(long_figure 1)"
  exit 0
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- ts1 scan on a gzipped FASTA file -----------------------------------------
# The data set as FASTA (60 residues a line, the names as identifiers, so
# that fasta-to-stdin would write the same sequence file), gzipped. Each
# ts1 run writes a fresh results folder, decompression included, and is
# timed interleaved with a run of the program on the sequence file, so that
# both meet the same load of the machine: on every CPU (neither pinned) and
# on one scoring thread (the program pinned to one CPU, ts1 with -t 1, its
# decompression on a thread of its own, and ts1 pinned to one CPU as well).
# Its legacy files must equal the program's.
if [ "$with_ts1" = 1 ]; then
  echo "== ts1 scan on the data set as a gzipped FASTA file, interleaved with the program: every CPU, one thread"
  awk '{ name = substr($0, 2, 5); sub(/ +$/, "", name); seq = substr($0, 8); print ">" name " bench";
         for (i = 1; i <= length(seq); i += 60) print substr(seq, i, 60) }' "$data/STDIN" | gzip -6 > "$data/proteins.fa.gz"
  # ts1_once NAME CPUS THREADS: one run of ts1 scan in runs/NAME; sets secs and peak_kib.
  ts1_once() {
    local dir="$runs/$1" pin=() t0 t1 status=0
    rm -rf "$dir"
    mkdir -p "$dir"
    [ -n "$2" ] && pin=(taskset -c "$2")
    t0=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$dir/time.txt" "${pin[@]}" "$ts1_program" scan "$data/proteins.fa.gz" -w "$data" \
      -o "$dir/out" -q ${3:+-t "$3"} || status=$?
    t1=$EPOCHREALTIME
    [ "$status" = 0 ] || die "$1: ts1 scan ended with status $status"
    secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    peak_kib=$(tail -n 1 "$dir/time.txt")
  }
  for ((i = 1; i <= repeat; i++)); do
    run_once pair-all "$data" "" "$program"; keep_best pair-all
    ts1_once ts1-all "" ""; keep_best ts1-all
    run_once pair-t1 "$data" "$pin_cpu" "$program"; keep_best pair-t1
    ts1_once ts1-t1 "" 1; keep_best ts1-t1
    ts1_once ts1-pinned "$pin_cpu" 1; keep_best ts1-pinned
  done
  for name in ts1-all ts1-t1 ts1-pinned; do
    for f in Tempor.dat TestingResult.dat STDOUT; do
      if ! cmp -s "$runs/all/$f" "$runs/$name/out/$f"; then
        echo "   MISMATCH: $f of $name differs from the program's"
        mismatches=$((mismatches + 1))
      fi
    done
  done
  drop pair-all
  drop pair-t1
fi

# --- Figures --------------------------------------------------------------------
rate() { awk -v w="$1" -v s="$2" 'BEGIN { printf "%.0f", w / s }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

r_ref=$(rate "$win_prefix" "${T[ref]}")
r_one=$(rate "$win_full" "${T[t1]}")
r_all=$(rate "$win_full" "${T[all]}")
r_pone=$(rate "$win_prefix" "${T[prefix-t1]}")
hits=$(awk '{ n += substr($0, 23, 7) } END { print n + 0 }' "$runs/all/stdout.txt")
responding=$(awk 'END { print substr($0, 46, 7) + 0 }' "$runs/all/stdout.txt")
repeats=$(awk 'END { print substr($0, 39, 7) + 0 }' "$runs/all/stdout.txt")

echo
echo "Data set: $sequences sequences, $win_full windows; hits in $(awk -v h="$hits" -v w="$win_full" 'BEGIN { printf "%.2f", 100 * h / w }')% of the windows;"
echo "          $responding sequences respond, $repeats with a repeat."
echo "Load average: $load_before before, $load_after after; $ncpu CPUs."
echo
printf '%-44s %10s %14s %10s\n' "run" "seconds" "windows/s" "peak MiB"
row() { printf '%-44s %10s %14s %10s\n' "$1" "$2" "$3" "$4"; }
row "program, every CPU ($ncpu threads)" "${T[all]}" "$r_all" "$(mib "${M[all]}")"
for t in $thread_list; do
  label="program, $t thread(s) (taskset -c 0-$((t - 1)))"
  [ "$t" = 1 ] && label="program, one thread (taskset -c $pin_cpu)"
  row "$label" "${T[t$t]}" "$(rate "$win_full" "${T[t$t]}")" "$(mib "${M[t$t]}")"
done
row "vector exponential off, every CPU" "${T[scalar-all]}" "$(rate "$win_full" "${T[scalar-all]}")" "$(mib "${M[scalar-all]}")"
row "vector exponential off, one thread" "${T[scalar-t1]}" "$(rate "$win_full" "${T[scalar-t1]}")" "$(mib "${M[scalar-t1]}")"
if [ -n "$baseline" ]; then
  row "baseline $baseline_rev, every CPU" "${T[base-all]}" "$(rate "$win_full" "${T[base-all]}")" "$(mib "${M[base-all]}")"
  row "baseline $baseline_rev, one thread" "${T[base-t1]}" "$(rate "$win_full" "${T[base-t1]}")" "$(mib "${M[base-t1]}")"
fi
row "reference, first $ref_prefix sequences" "${T[ref]}" "$r_ref" "$(mib "${M[ref]}")"
row "program, one thread, first $ref_prefix sequences" "${T[prefix-t1]}" "$r_pone" "$(mib "${M[prefix-t1]}")"
row "program, every CPU, first $ref_prefix sequences" "${T[prefix-all]}" "$(rate "$win_prefix" "${T[prefix-all]}")" "$(mib "${M[prefix-all]}")"
row "start-up, program (empty STDIN)" "${T[start-program]}" "-" "$(mib "${M[start-program]}")"
row "start-up, reference (empty STDIN)" "${T[start-reference]}" "-" "$(mib "${M[start-reference]}")"
echo
if [ "$ref_prefix" -lt "$sequences" ]; then
  echo "The reference ran on the first $ref_prefix sequences only; its speed is their windows over its time."
fi
echo "Scaling at every thread count (speed / (threads x one-thread speed)):"
for t in $thread_list; do
  printf '  %3s threads: %s\n' "$t" "$(awk -v a="${T[t1]}" -v b="${T[t$t]}" -v t="$t" 'BEGIN { printf "%.2f", a / (b * t) }')"
done
echo

ratio_one=$(div "$r_one" "$r_ref")
ratio_all=$(div "$r_all" "$r_ref")
speedup=$(div "$r_all" "$r_one")
efficiency=$(awk -v a="$r_all" -v o="$r_one" -v t="$ncpu" 'BEGIN { printf "%.2f", a / (t * o) }')
startup=$(div "${T[start-reference]}" "${T[start-program]}")
peak_full=0
for name in all $(for t in $thread_list; do echo "t$t"; done); do
  [ "${M[$name]}" -gt "$peak_full" ] && peak_full=${M[$name]}
done
verdict() { if awk -v v="$1" -v t="$2" 'BEGIN { exit !(v >= t) }'; then echo met; else echo MISSED; fi; }
# Independent of the number of records: twice the records of the full set
# need at most a quarter more than the full set. (The prefix is too short
# for this at every CPU: its batches do not fill the pipeline.)
indep=met
for full in t1 all; do
  awk -v d="${M[double-$full]}" -v f="${M[$full]}" 'BEGIN { exit !(d <= 1.25 * f) }' || indep=MISSED
done
awk -v d="${M[long-all]}" -v f="${M[all]}" 'BEGIN { exit !(d <= 1.25 * f) }' || indep=MISSED
mem_ok=$(awk -v k="$peak_full" 'BEGIN { print (k < 64 * 1024) ? "met" : "MISSED" }')

echo "one thread / reference:        $ratio_one  (target >= 30: $(verdict "$ratio_one" 30)); same data, first $ref_prefix sequences: $(div "$r_pone" "$r_ref")"
echo "every CPU / reference:         $ratio_all"
echo "every CPU / one thread:        $speedup  on $ncpu threads"
echo "scaling efficiency:            $efficiency  (target >= 0.7: $(verdict "$efficiency" 0.7))"
ceiling=$(div "${T[t1]}" "${T[copies]}")
echo "machine ceiling:               $ceiling  ($ncpu one-thread copies at once on the full set take ${T[copies]} s each, one alone ${T[t1]} s)"
echo "                               $(div "${T[prefix-t1]}" "${T[prefix-copies]}") on the first $ref_prefix sequences" \
     "(${T[prefix-copies]} s each, one alone ${T[prefix-t1]} s; a third of such a run is the start-up)"
of_ceiling=$(div "$efficiency" "$ceiling")
echo "efficiency / machine ceiling:  $of_ceiling  (target >= 0.95: $(verdict "$of_ceiling" 0.95)); a run of ${T[all]} s against copies of ${T[copies]} s"
of_ceiling_long=$(tr ' ' '\n' <<< "${long_ratios[0]}" | sed '/^$/d' | median)
echo "  on the set $ncpu times over:   $of_ceiling_long  (target >= 0.95: $(verdict "$of_ceiling_long" 0.95)); the median of the rounds'" \
     "(${long_ratios[0]% }) mean time of a copy among $ncpu on the set over the program's at every CPU, the same work;" \
     "fastest ${T[long-copies]} and ${T[long-all]} s"
echo "  right after 2 GB written:    $(long_figure 1); each round's run started right after another process wrote 2 GB"
echo "one thread, vector exp on/off: $(div "${T[scalar-t1]}" "${T[t1]}")  (every CPU $(div "${T[scalar-all]}" "${T[all]}"))"
if [ -n "$baseline" ]; then
  one_base=$(div "${T[base-t1]}" "${T[t1]}")
  echo "one thread / baseline:         $one_base  (target >= 1.3: $(verdict "$one_base" 1.3)); every CPU $(div "${T[base-all]}" "${T[all]}")"
fi
echo "start-up, reference / program: $startup  (target >= 3: $(verdict "$startup" 3))"
echo "peak memory, full set:         $(mib "$peak_full") MiB at most (target < 64 MiB: $mem_ok);" \
     "one thread $(mib "${M[t1]}") -> $(mib "${M[double-t1]}") MiB, every CPU $(mib "${M[all]}") -> $(mib "${M[double-all]}") MiB" \
     "from $sequences to $((2 * sequences)) sequences, every CPU $(mib "${M[long-all]}") MiB on $((ncpu * sequences))" \
     "(independent of the records: $indep)"
if [ "$with_ts1" = 1 ]; then
  echo
  echo "ts1 scan on the gzipped FASTA ($(du -k "$data/proteins.fa.gz" | cut -f1) KiB), decompression included, and the program"
  echo "on the sequence file in the same rounds:"
  row "program, every CPU" "${T[pair-all]}" "$(rate "$win_full" "${T[pair-all]}")" "$(mib "${M[pair-all]}")"
  row "ts1 scan, every CPU" "${T[ts1-all]}" "$(rate "$win_full" "${T[ts1-all]}")" "$(mib "${M[ts1-all]}")"
  row "program, one thread (taskset -c $pin_cpu)" "${T[pair-t1]}" "$(rate "$win_full" "${T[pair-t1]}")" "$(mib "${M[pair-t1]}")"
  row "ts1 scan -t 1" "${T[ts1-t1]}" "$(rate "$win_full" "${T[ts1-t1]}")" "$(mib "${M[ts1-t1]}")"
  row "ts1 scan -t 1, taskset -c $pin_cpu" "${T[ts1-pinned]}" "$(rate "$win_full" "${T[ts1-pinned]}")" "$(mib "${M[ts1-pinned]}")"
  share_all=$(div "${T[pair-all]}" "${T[ts1-all]}")
  share_t1=$(div "${T[pair-t1]}" "${T[ts1-t1]}")
  echo "ts1 scan / program, every CPU:  $share_all of the windows per second (target >= 0.9: $(verdict "$share_all" 0.9))"
  echo "ts1 scan / program, one thread: $share_t1 (target >= 0.9: $(verdict "$share_t1" 0.9)); both on one CPU: $(div "${T[pair-t1]}" "${T[ts1-pinned]}")"
  ts1_peak=0
  for name in ts1-all ts1-t1 ts1-pinned; do
    if [ "${M[$name]}" -gt "$ts1_peak" ]; then ts1_peak=${M[$name]}; fi
  done
  echo "ts1 scan peak memory: $(mib "$ts1_peak") MiB (target < 64 MiB: $(awk -v k="$ts1_peak" 'BEGIN { print (k < 64 * 1024) ? "met" : "MISSED" }'))"
fi
if [ "$with_train" = 1 ]; then
  echo
  train_args=(--build-dir "$build")
  [ "$do_build" = 1 ] || train_args+=(--no-build)
  "$repo/bench/train-bench.sh" "${train_args[@]}"
fi
if [ "$mismatches" = 0 ]; then
  echo "outputs: identical to the reference on the first $ref_prefix sequences, and at every thread count on the full set," \
       "with the vector exponential on and off${baseline:+, and equal to the baseline}"
  if [ "$with_ts1" = 1 ]; then echo "         ts1 scan's legacy files identical to the program's on the gzipped FASTA"; fi
else
  echo "outputs: $mismatches MISMATCH(ES), see above"
  exit 1
fi
