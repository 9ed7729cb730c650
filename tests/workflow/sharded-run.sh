#!/usr/bin/env bash
# A whole sharded run against one unsharded scan, byte for byte: runs the
# workflow in workflow/ (plan, a scan per shard, merge) and `ts1 scan` on the
# whole input, then compares the two results folders file by file.
#
#   sharded-run.sh [--slurm] [--no-profile] [--odd-names] [-n SHARDS]... TS1 INPUT WEIGHTS_DIR
#
# -n gives a shard count to try (repeatable; default 1 and 3). --slurm runs
# the workflow's jobs through Slurm with the profile in workflow/slurm (run it
# inside tests/workflow/slurm-cluster.sh); without it they run locally.
# --odd-names gives the workflow the input split in two files and a run
# folder whose names read as options and hold blanks (and, run locally,
# quotes and a '$', which Snakemake 7's Slurm executor cannot pass on: it
# quotes the job's arguments with Python's repr).
set -euo pipefail

prog=sharded-run.sh
usage() {
  echo "$prog: $*" >&2
  echo "usage: $prog [--slurm] [--no-profile] [--odd-names] [-n SHARDS]... TS1 INPUT WEIGHTS_DIR" >&2
  exit 2
}
fail() { echo "$prog: $*" >&2; exit 1; }

slurm=no profile=yes odd_names=no shard_counts=()
while [ $# -gt 0 ]; do
  case $1 in
    --slurm) slurm=yes; shift ;;
    --no-profile) profile=no; shift ;;
    --odd-names) odd_names=yes; shift ;;
    -n) [ $# -ge 2 ] || usage "-n needs a shard count"; shard_counts+=("$2"); shift 2 ;;
    --) shift; break ;;
    -*) usage "unknown option '$1'" ;;
    *) break ;;
  esac
done
[ $# = 3 ] || usage "expected TS1, INPUT and WEIGHTS_DIR"
[ ${#shard_counts[@]} -gt 0 ] || shard_counts=(1 3)

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ts1=$(realpath -m "$1") input=$(realpath -m "$2") weights=$(realpath -m "$3")
[ -f "$ts1" ] && [ -x "$ts1" ] || fail "$1: not an executable program"
[ -f "$input" ] || fail "$2: no such file"
[ -d "$weights" ] || fail "$3: no such folder"

work=$(mktemp -d "${TMPDIR:-/tmp}/sharded-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

no_profile=()
[ "$profile" = no ] && no_profile=(--no-profile)

# The unsharded run every sharded run must reproduce.
"$ts1" scan "$input" -w "$weights" "${no_profile[@]}" -q -o whole ||
  fail "ts1 scan of the whole input failed"

# Where the workflow runs its jobs: here, or as Slurm jobs with small
# requests so that they fit a two-core test machine.
if [ "$slurm" = yes ]; then
  engine=(--profile "$root/workflow/slurm" --default-resources mem_mb=200 runtime=30
    --set-resources plan:mem_mb=200 --latency-wait 5)
else
  engine=(--cores 2)
fi

# The two folders hold the same files with the same bytes, but for their
# manifests (ts1-run.tsv), which record how each run was made.
same_folders() {
  local a=$1 b=$2 f
  diff <(cd "$a" && find . -type f | sort) <(cd "$b" && find . -type f | sort) >&2 ||
    { echo "$prog: $a and $b hold different files" >&2; return 1; }
  while read -r f; do
    [ "$f" = ./ts1-run.tsv ] || cmp "$a/$f" "$b/$f" >&2 || return 1
  done < <(cd "$a" && find . -type f | sort)
}

# The workflow's input, and the start of its run folders' names.
inputs=$input run_name=sharded
if [ "$odd_names" = yes ]; then
  # The records split in two files, the second from the middle record on,
  # given by names relative to the run: an option the name of the second
  # would give ts1 could drop it from the run unseen.
  first="part 1's \$x.fa" second="-n1 part 2.fa" run_name="-o run's \$x"
  [ "$slurm" = no ] || first="part 1.fa" run_name="-o run x"
  middle=$(($(grep -c '^>' "$input") / 2 + 1))
  awk -v middle="$middle" -v first="$first" -v second="$second" \
    '/^>/ { n++ } { print > (n < middle ? first : second) }' "$input"
  inputs="[\"$first\", \"$second\"]"
fi

for shards in "${shard_counts[@]}"; do
  out="$run_name $shards"
  snakemake -s "$root/workflow/Snakefile" "${engine[@]}" --quiet \
    --config input="$inputs" weights="$weights" shards="$shards" outdir="$out" \
    profile="$profile" ts1="$ts1" >"./$out.log" 2>&1 ||
    { cat "./$out.log" >&2; fail "shards=$shards: the workflow failed"; }
  same_folders whole "./$out/results" || fail "shards=$shards: merged results differ from the whole run"
  echo "$prog: shards=$shards: merged results equal the whole run"
done
