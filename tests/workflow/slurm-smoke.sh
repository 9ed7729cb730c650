#!/usr/bin/env bash
# Checks a running Slurm cluster end to end: srun, sbatch --wait, and the
# tiny workflow in tests/workflow/tiny run through Snakemake's Slurm executor
# with the profile in workflow/slurm. Meant to run inside slurm-cluster.sh:
#
#   tests/workflow/slurm-cluster.sh run -- tests/workflow/slurm-smoke.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fail() { echo "slurm-smoke.sh: $*" >&2; exit 1; }
elapsed() { echo "slurm-smoke.sh: $1: $(($(date +%s%N) / 1000000 - $2)) ms" >&2; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/slurm-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

t=$(now_ms)
got=$(srun --ntasks=1 hostname)
[ "$got" = "$(hostname)" ] || fail "srun hostname: got '$got', expected '$(hostname)'"
elapsed "srun hostname" "$t"

t=$(now_ms)
sbatch --wait --quiet --output=batch.out --wrap='echo "batch job $SLURM_JOB_ID"'
grep -qE '^batch job [0-9]+$' batch.out || fail "sbatch --wait: unexpected output: $(cat batch.out)"
# A failing batch job must make sbatch --wait fail too.
if sbatch --wait --quiet --output=/dev/null --wrap='exit 3'; then
  fail "sbatch --wait: a job that exits 3 was reported as success"
fi
elapsed "sbatch --wait (two jobs)" "$t"

# Small requests, so that the jobs fit a two-core machine with little memory.
t=$(now_ms)
snakemake -s "$root/tests/workflow/tiny/Snakefile" --profile "$root/workflow/slurm" \
  --default-resources mem_mb=100 runtime=10 --set-resources plan:mem_mb=100 \
  --latency-wait 5 --quiet >snakemake.log 2>&1 ||
  { cat snakemake.log >&2; fail "snakemake through Slurm failed"; }
elapsed "snakemake through Slurm (3 parts and a join)" "$t"

# Every job ran in a Slurm job step of its own batch job.
lines=$(grep -cE '^(part [123]|join) job [0-9]+ step [0-9]+$' joined.txt || true)
[ "$lines" = 4 ] || fail "joined.txt: expected 4 lines from Slurm jobs, got: $(cat joined.txt)"
jobs=$(awk '{ print $(NF - 2) }' joined.txt | sort -u | wc -l)
[ "$jobs" = 4 ] || fail "joined.txt: expected 4 different Slurm jobs, got: $(cat joined.txt)"
echo "slurm-smoke.sh: srun, sbatch --wait and snakemake through Slurm work"
