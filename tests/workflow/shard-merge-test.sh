#!/usr/bin/env bash
# Sharded runs without a workflow engine: ts1 plan, ts1 scan --plan --shard
# for every shard and ts1 merge, against one ts1 scan of the same input,
# byte for byte, at 1, 2, 3 and 7 shards; then the merge's refusals.
#
#   shard-merge-test.sh TS1 MAKE_EXAMPLE SHARD_INPUT_PY
#
# Every record of the input starts with letters the encoder does not
# recognise, so wherever a shard starts, the code carried into it decides
# its first windows; identifiers repeat and look like generated names, so
# names depend on the records before the shard.
set -euo pipefail

[ $# = 3 ] || { echo "usage: shard-merge-test.sh TS1 MAKE_EXAMPLE SHARD_INPUT_PY" >&2; exit 2; }
ts1=$(realpath "$1") make_example=$(realpath "$2") generator=$(realpath "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/shard-merge.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$make_example" example >/dev/null
weights=example
python3 "$generator" 400 7 >in.fa
# The same records split over two inputs, the second starting mid-run.
split_at=$(grep -n '^>' in.fa | sed -n 150p | cut -d: -f1)
head -n $((split_at - 1)) in.fa >a.fa
tail -n +"$split_at" in.fa >b.fa

legacy_files=(Tempor.dat TestingResult.dat STDOUT names.tsv)
table_files=(sequences.tsv hits.tsv hits.gff3)

# The result files are the same byte for byte; the manifests (ts1-run.tsv)
# differ by what they record of the runs.
same_folders() {  # WHOLE MERGED NAME
  local f
  diff <(ls "$1") <(ls "$2") >/dev/null || { fail "$3: other files than the whole run: $(ls "$2" | tr '\n' ' ')"; return; }
  for f in $(ls "$1" | grep -vx ts1-run.tsv); do cmp -s "$1/$f" "$2/$f" || fail "$3: $f differs from the whole run's"; done
}

# PLAN SHARDS OUT [scan options]: every shard of the plan, then the merge.
sharded_run() {
  local plan=$1 shards=$2 out=$3 i dirs=()
  shift 3
  for i in $(seq "$shards"); do
    "$ts1" scan -q -t 2 -w "$weights" "$@" --plan "$plan" --shard "$i" -o "$out/shard-$i" || fail "$out: shard $i failed"
    dirs+=("$out/shard-$i")
  done
  "$ts1" merge "${dirs[@]}" -o "$out/results" || fail "$out: the merge failed"
}

"$ts1" scan -q -w "$weights" in.fa -o whole
[ -s whole/hits.tsv ] && [ "$(wc -l <whole/hits.tsv)" -gt 50 ] || fail "the input gives too few hits to test with"
grep -q '~' whole/names.tsv || fail "the input needs no generated names"

for k in 1 2 3 7; do
  "$ts1" plan in.fa -n "$k" -o "plan-$k"
  [ "$(grep -c '^shard ' "plan-$k")" = "$k" ] || fail "plan-$k: not $k shards"
  sharded_run "plan-$k" "$k" "run-$k"
  same_folders whole "run-$k/results" "$k shards"
done
# The codes and names carried into the shards are not all trivial.
awk '$1 == "shard" && $7 != 0 { code = 1 } $1 == "shard" && NF > 9 { names = 1 } END { exit !(code && names) }' plan-7 ||
  fail "plan-7: no shard starts with a carried code and earlier names"

"$ts1" scan -q -w "$weights" --no-profile in.fa -o whole-no-profile
# Merged over the results of an earlier run: its profile goes.
"$ts1" scan -q -w "$weights" in.fa -o run-no-profile/results
sharded_run plan-3 3 run-no-profile --no-profile
same_folders whole-no-profile run-no-profile/results "--no-profile"

"$ts1" plan a.fa b.fa -n 3 -o plan-two
sharded_run plan-two 3 run-two
same_folders whole run-two/results "two inputs"

# Compressed inputs: each shard decompresses from the start to its offset.
compressors=(gzip)
command -v bgzip >/dev/null && compressors+=(bgzip)
for z in "${compressors[@]}"; do
  "$z" -c in.fa >"in-$z.fa.gz"
  "$ts1" plan "in-$z.fa.gz" -n 3 -o "plan-$z"
  grep -q ' gzip in-' "plan-$z" || fail "plan-$z: input not marked compressed"
  sharded_run "plan-$z" 3 "run-$z"
  same_folders whole "run-$z/results" "$z input"
done

"$ts1" scan -q -w "$weights" --whole in.fa -o whole-whole
"$ts1" plan --whole in.fa -n 3 -o plan-whole
sharded_run plan-whole 3 run-whole
same_folders whole-whole run-whole/results "--whole"

# Refusals: exit status 1, one line naming the problem, nothing written.
refused() {  # NAME EXPECTED-TEXT SHARD_DIR...
  local name=$1 text=$2
  shift 2
  rm -rf refused
  if "$ts1" merge "$@" -o refused 2>err.txt; then
    fail "$name: merged"
  else
    [ $? = 1 ] || fail "$name: exit status not 1"
  fi
  grep -q "$text" err.txt || fail "$name: message '$(cat err.txt)' lacks '$text'"
  [ "$(wc -l <err.txt)" = 1 ] || fail "$name: not one line of message"
  [ -z "$(ls -A refused 2>/dev/null)" ] || fail "$name: wrote $(ls -A refused)"
}
s=run-7/shard
refused "a missing shard" "shard 4 of 7 is missing" $s-1 $s-2 $s-3 $s-5 $s-6 $s-7
refused "the last shard missing" "shard 7 of 7 is missing" $s-1 $s-2 $s-3 $s-4 $s-5 $s-6
refused "shards out of order" "out of order" $s-1 $s-3 $s-2 $s-4 $s-5 $s-6 $s-7
refused "a shard of another plan" "another plan" $s-1 run-3/shard-2 $s-3 $s-4 $s-5 $s-6 $s-7
refused "no shard folder" "no shard.txt" $s-1 whole

# A shard refuses a plan that is cut short and a shard the plan lacks.
head -n 8 plan-3 >plan-cut
shard_refused() {  # NAME EXPECTED-TEXT PLAN SHARD
  if "$ts1" scan -q -w "$weights" --plan "$3" --shard "$4" -o refused-shard 2>err.txt; then
    fail "$1: scored"
  else
    [ $? = 1 ] || fail "$1: exit status not 1"
  fi
  grep -q "$2" err.txt || fail "$1: message '$(cat err.txt)' lacks '$2'"
}
shard_refused "a plan cut short" "plan-cut: line 9: expected a 'shard' line, not the end of the file" plan-cut 1
shard_refused "a shard beyond the plan" "has 3 shards, not 4" plan-3 4

# A shard refuses an input changed since the plan.
touch -d '2001-01-01' in.fa
if "$ts1" scan -q -w "$weights" --plan plan-3 --shard 2 -o changed 2>err.txt; then
  fail "a shard of a changed input was scored"
fi
grep -q "changed since the plan" err.txt || fail "changed input: message '$(cat err.txt)'"

[ "$failures" = 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "shard-merge-test: all sharded runs equal the whole run; refusals hold"
