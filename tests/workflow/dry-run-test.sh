#!/usr/bin/env bash
# The sharded-run workflow's jobs and commands, from Snakemake dry runs: no
# ts1 is run, so this checks the workflow alone. The workflow resolves the
# name ts1 on PATH, so its commands start with the installed ts1 where one
# is on PATH and with the bare name elsewhere.
#
#   dry-run-test.sh SNAKEMAKE SNAKEFILE SLURM_PROFILE_DIR
set -euo pipefail

[ $# = 3 ] || { echo "usage: dry-run-test.sh SNAKEMAKE SNAKEFILE SLURM_PROFILE_DIR" >&2; exit 2; }
snakemake=$1 snakefile=$(realpath "$2") slurm_profile=$(realpath "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/workflow-dry-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir weights
touch a.fa b.fa 'a b.fa' weights/Weights1 weights/Weights2

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs a dry run with the given extra arguments; its output goes to out.txt.
dry_run() {
  "$snakemake" -n -p -s "$snakefile" --cores 4 "$@" >out.txt 2>&1
}
base=(input=a.fa weights=weights outdir=run)

# The count of jobs of a rule in the dry run's job table.
job_count() {
  awk -v rule="$1" '/^Job stats:/ { table = 1 } table && $1 == rule { print $2; exit }' out.txt
}
ts1_on_path=$(command -v ts1 || echo ts1)
commands() { grep -E "^(ts1|/[^ ]*/(fake-)?ts1) $1 " out.txt || true; }

# --- 7 shards: one plan, a scan per shard, one merge over the shards in order.
if dry_run --config "${base[@]}" shards=7; then
  [ "$(job_count plan)" = 1 ] || fail "shards=7: plan jobs: $(job_count plan)"
  [ "$(job_count scan)" = 7 ] || fail "shards=7: scan jobs: $(job_count scan)"
  [ "$(job_count merge)" = 1 ] || fail "shards=7: merge jobs: $(job_count merge)"
  [ "$(commands plan)" = "$ts1_on_path plan -n 7 -o run/plan -- a.fa" ] || fail "shards=7: plan command: $(commands plan)"
  expected=$(for i in 1 2 3 4 5 6 7; do
    echo "$ts1_on_path scan --plan run/plan --shard $i -w weights -t 1  -o run/shards/$i"
  done)
  [ "$(commands scan | sort -t ' ' -k 5n)" = "$expected" ] || fail "shards=7: scan commands: $(commands scan)"
  [ "$(commands merge)" = "$ts1_on_path merge -o run/results --$(printf ' run/shards/%s' 1 2 3 4 5 6 7)" ] ||
    fail "shards=7: merge command: $(commands merge)"
else
  fail "shards=7: dry run failed: $(cat out.txt)"
fi

# --- Options passed on to the jobs: several inputs, no profile, threads, a
# ts1 given by path, one shard.
if dry_run --config input='[a.fa, b.fa]' weights=weights outdir=run shards=1 profile=no threads=3 \
  ts1=/opt/bin/fake-ts1; then
  [ "$(commands plan)" = "/opt/bin/fake-ts1 plan -n 1 -o run/plan -- a.fa b.fa" ] || fail "options: plan command: $(commands plan)"
  [ "$(commands scan)" = "/opt/bin/fake-ts1 scan --plan run/plan --shard 1 -w weights -t 3 --no-profile -o run/shards/1" ] ||
    fail "options: scan command: $(commands scan)"
  [ "$(commands merge)" = "/opt/bin/fake-ts1 merge -o run/results -- run/shards/1" ] || fail "options: merge command: $(commands merge)"
else
  fail "options: dry run failed: $(cat out.txt)"
fi

# --- The Slurm profile loads and gives the same jobs, each with memory and
# wall time to ask Slurm for.
if "$snakemake" -n -s "$snakefile" --profile "$slurm_profile" --config "${base[@]}" shards=7 >out.txt 2>&1; then
  [ "$(job_count scan)" = 7 ] || fail "slurm profile: scan jobs: $(job_count scan)"
  with_resources=$(grep -cE '^ *resources: .*mem_mb=[0-9]+.*runtime=[0-9]+' out.txt || true)
  [ "$with_resources" = "$(job_count total)" ] ||
    fail "slurm profile: jobs with mem_mb and runtime: $with_resources of $(job_count total)"
else
  fail "slurm profile: dry run failed: $(cat out.txt)"
fi

# --- A run folder holds one run: a plan there of other inputs or another
# shard count stops the run, for Snakemake started elsewhere (or without its
# records in .snakemake) finds the folder up to date.
mkdir used
printf '%s\n' 'ts1 plan 2' 'whole no' 'records 2' 'inputs 2' 'input 10 1 plain b.fa' \
  'input 10 1 plain a b.fa' 'shards 2' 'shard 1 1 1 0 0 0 1 >x' 'shard 2 2 2 1 0 3 1 >y' >used/plan
for case in "b.fa, a b.fa|2|yes" "a.fa|2|no" "b.fa|2|no" "a b.fa, b.fa|2|no" "b.fa, a b.fa|3|no"; do
  IFS='|' read -r inputs shards ok <<<"$case"
  if dry_run --config input="[$inputs]" weights=weights outdir=used shards="$shards"; then
    [ "$ok" = yes ] || fail "used folder, input [$inputs], shards $shards: dry run succeeded"
  elif [ "$ok" = yes ]; then
    fail "used folder, input [$inputs], shards $shards: dry run failed: $(cat out.txt)"
  elif ! grep -qF "config outdir: used/plan is the plan of another run (inputs b.fa, a b.fa; 2 shards), not of this one (inputs $inputs; $shards shards)" out.txt; then
    fail "used folder, input [$inputs], shards $shards: no message about the plan: $(cat out.txt)"
  fi
done

# --- Bad configurations: the run stops before any job, naming the key.
bad_cases=(
  "shards|shards=0"
  "shards|shards=two"
  "shards|"
  "threads|shards=2 threads=0"
  "profile|shards=2 profile=maybe"
  # Snakemake reads a --config value that looks like a number as one: the
  # folder 2024.10 would become 2024.1, 007 would become 7.
  "outdir|shards=2 outdir=2024.10"
  "outdir|shards=2 outdir=007"
  "weights|shards=2 weights=1e3"
  "ts1|shards=2 ts1=True"
  # Snakemake reads braces in a file name as a wildcard.
  "outdir|shards=2 outdir=run{shard}"
  "input|shards=2 input=a{x}.fa"
  "weights|shards=2 weights=w{1}"
)
for case in "${bad_cases[@]}"; do
  key=${case%%|*}
  read -r -a extra <<<"${case#*|}"
  if dry_run --config "${base[@]}" "${extra[@]}"; then
    fail "bad config '${case#*|}': dry run succeeded"
  elif ! grep -q "config $key: " out.txt; then
    fail "bad config '${case#*|}': no message about $key: $(cat out.txt)"
  fi
done
for key in input weights outdir; do
  args=(input=a.fa weights=weights outdir=run shards=2)
  kept=()
  for a in "${args[@]}"; do [ "${a%%=*}" = "$key" ] || kept+=("$a"); done
  if dry_run --config "${kept[@]}"; then
    fail "missing $key: dry run succeeded"
  elif ! grep -q "config $key: missing" out.txt; then
    fail "missing $key: no message about it: $(cat out.txt)"
  fi
done

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "workflow dry runs: all checks passed"
