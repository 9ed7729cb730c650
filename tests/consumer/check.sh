#!/usr/bin/env bash
# check.sh CMAKE BUILD_DIR PROJECT_DIR SCRATCH MAKE_EXAMPLE TS1
# Installs BUILD_DIR into SCRATCH/prefix, builds the consumer project
# against it and compares its hits with ts1 scan's hits.tsv.
set -euo pipefail
cmake=$1 build=$2 project=$3 scratch=$4 make_example=$5 ts1=$6
rm -rf "$scratch"
mkdir -p "$scratch"
"$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
"$cmake" -S "$project" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" \
  -DCMAKE_CXX_COMPILER="$(grep -m1 '^CMAKE_CXX_COMPILER:' "$build/CMakeCache.txt" | cut -d= -f2-)" >"$scratch/configure.log"
"$cmake" --build "$scratch/build" >"$scratch/build.log"

"$make_example" "$scratch/example" >/dev/null
# The residues after the 6-column name field, without the blank that
# separates them (FASTA reading drops blanks; the consumer scores every byte).
residues=$(head -n 1 "$scratch/example/STDIN" | cut -c7- | tr -d ' ')
printf '>first\n%s\n' "$residues" >"$scratch/first.fa"
"$ts1" scan --no-profile "$scratch/first.fa" -w "$scratch/example" -o "$scratch/out" 2>/dev/null
awk -F'\t' 'NR > 1 { print $3 "\t" $4 }' "$scratch/out/hits.tsv" >"$scratch/expected.txt"
"$scratch/build/consumer" "$scratch/example" "$residues" >"$scratch/got.txt"
if [ ! -s "$scratch/expected.txt" ]; then
  echo "FAIL: the example's first sequence has no hits to compare" >&2
  exit 1
fi
diff "$scratch/expected.txt" "$scratch/got.txt"
echo "consumer: $(wc -l <"$scratch/got.txt") hits, as ts1 scan's"
