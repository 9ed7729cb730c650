#!/usr/bin/env bash
# check.sh [--install BUILD_DIR] CMAKE PROJECT_DIR SCRATCH MAKE_EXAMPLE TS1
# Builds the consumer project against the installed library and compares
# its hits of the example's first sequence, given on the command line
# (consumer) and read from a gzip FASTA file (consumer_fasta), with ts1
# scan's hits.tsv. With --install, BUILD_DIR is first installed into
# SCRATCH/prefix and the project built against that alone (with BUILD_DIR's
# compiler and flags); without it, against the library installed on the
# system.
set -euo pipefail
build=
if [ "${1-}" = --install ]; then
  build=$2
  shift 2
fi
cmake=$1 project=$2 scratch=$3 make_example=$4 ts1=$5
rm -rf "$scratch"
mkdir -p "$scratch"
configure=()
if [ -n "$build" ]; then
  "$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log"
  # The build's compiler and flags, so that a sanitizer build's libraries
  # link into the project too.
  cached() { grep -m1 "^$1:" "$build/CMakeCache.txt" | cut -d= -f2-; }
  configure=(-DCMAKE_PREFIX_PATH="$scratch/prefix" -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)"
             -DCMAKE_CXX_FLAGS="$(cached CMAKE_CXX_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(cached CMAKE_EXE_LINKER_FLAGS)")
fi
"$cmake" -S "$project" -B "$scratch/build" "${configure[@]}" >"$scratch/configure.log"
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
# The same sequence read back through the input and output layer, gzip'd.
gzip -c "$scratch/first.fa" >"$scratch/first.fa.gz"
"$scratch/build/consumer_fasta" "$scratch/example" "$scratch/first.fa.gz" >"$scratch/got_fasta.txt"
diff "$scratch/expected.txt" "$scratch/got_fasta.txt"
echo "consumer and consumer_fasta: $(wc -l <"$scratch/got.txt") hits, as ts1 scan's"
