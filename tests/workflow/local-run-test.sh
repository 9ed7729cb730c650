#!/usr/bin/env bash
# The Snakemake workflow run locally at 2 and 7 shards, with and without the
# residue profile, and with names that read as options, against one ts1 scan
# (sharded-run.sh does the comparing).
#
#   local-run-test.sh TS1 MAKE_EXAMPLE SHARD_INPUT_PY [sharded-run.sh options]
set -euo pipefail

[ $# -ge 3 ] || { echo "usage: local-run-test.sh TS1 MAKE_EXAMPLE SHARD_INPUT_PY [options]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
ts1=$(realpath "$1") make_example=$(realpath "$2") generator=$(realpath "$3")
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/local-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$make_example" "$work/example" >/dev/null
python3 "$generator" 300 11 >"$work/in.fa"
bash "$here/sharded-run.sh" "$@" -n 2 -n 7 "$ts1" "$work/in.fa" "$work/example"
bash "$here/sharded-run.sh" "$@" --no-profile -n 7 "$ts1" "$work/in.fa" "$work/example"
bash "$here/sharded-run.sh" "$@" --odd-names -n 3 "$ts1" "$work/in.fa" "$work/example"
