#!/usr/bin/env bash
# Builds the release preset, writes the bundled example into scratch/example
# and runs testingShift1 there. Run it from anywhere in the repository:
#
#     tools/run-example.sh
#
# It stops with a message at the first step that fails.
set -euo pipefail

trap 'echo "run-example: failed (line $LINENO, exit status $?)" >&2' ERR

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

echo "== Building the release preset"
cmake --preset release
cmake --build --preset release -j

build="$root/build/release"
program="$build/src/testingShift1"
generator="$build/tools/make-example/make-example"
for exe in "$program" "$generator"; do
  if [[ ! -x "$exe" ]]; then
    echo "run-example: ${exe#"$root"/} was not built" >&2
    exit 1
  fi
done

example="$root/scratch/example"
rm -rf "$example"
mkdir -p "$example"

echo
echo "== Writing the example into scratch/example"
"$generator" "$example"

echo
echo "== Running testingShift1 in scratch/example; the scan table:"
echo "   (sequence, name, length, hits, sum of hit scores, repeats so far, responding so far)"
(cd "$example" && "$program")

echo
echo "== Output files"
echo "   report:  scratch/example/TestingResult.dat (hit positions, scores and repeats per sequence)"
echo "   profile: scratch/example/STDOUT (score and best shift pattern per residue)"
echo "   copy of the scan table: scratch/example/Tempor.dat"
echo "   what was planted where: build/release/tools/make-example/make-example --plan"
echo
echo "== Run summary of the report"
tail -n 4 "$example/TestingResult.dat"
