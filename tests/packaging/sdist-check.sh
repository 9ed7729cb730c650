#!/usr/bin/env bash
# sdist-check.sh PYTHON CMAKE SOURCE SCRATCH VERSION
# Makes the Python package's source archive (sdist) from a copy of the
# files git tracks or would track in SOURCE, unpacks it and checks that it
# builds as pip builds it from there: setup.py reads the release's version
# VERSION, and the project's CMake build configures with the Python
# module's target. Skipped, with the reason, outside a git checkout or
# without setuptools.
set -euo pipefail
python=$1 cmake=$2 source=$3 scratch=$4 version=$5
if ! git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "SKIPPED: $source is not a git checkout (the files to pack are the ones git tracks)"
  exit 0
fi
if ! "$python" -c 'import setuptools.build_meta' 2>/dev/null; then
  echo "SKIPPED: setuptools not found for $python (apt-get install python3-setuptools)"
  exit 0
fi
rm -rf "$scratch"
mkdir -p "$scratch/tree" "$scratch/dist" "$scratch/unpacked"
# Packed from a copy: making an sdist writes the package's egg-info beside it.
git -C "$source" ls-files -z --cached --others --exclude-standard |
  (cd "$source" && tar --null -T - -cf -) | tar -xf - -C "$scratch/tree"
(cd "$scratch/tree" &&
  "$python" -c 'import sys; from setuptools import build_meta; build_meta.build_sdist(sys.argv[1])' "$scratch/dist") \
  >"$scratch/sdist.log" 2>&1 || { cat "$scratch/sdist.log" >&2; echo "FAIL: no sdist made" >&2; exit 1; }
archive=("$scratch"/dist/testingshift1-*.tar.gz)
tar -xzf "${archive[0]}" -C "$scratch/unpacked"
tree="$scratch/unpacked/testingshift1-$version"
[ -d "$tree" ] || { echo "FAIL: the sdist is $(basename "${archive[0]}"), not of version $version" >&2; exit 1; }

got=$(cd "$tree" && "$python" setup.py --version 2>"$scratch/version.log") ||
  { cat "$scratch/version.log" >&2; echo "FAIL: the sdist's setup.py cannot read the version" >&2; exit 1; }
[ "$got" = "$version" ] || { echo "FAIL: the sdist's setup.py gives version '$got', not $version" >&2; exit 1; }

# Configured as setup.py configures it; every source file a target lists
# must be in the archive for this to pass.
if ! "$cmake" -S "$tree" -B "$scratch/build" -DTS1_TESTS=OFF -DPython3_EXECUTABLE="$python" \
     >"$scratch/configure.log" 2>&1; then
  tail -20 "$scratch/configure.log" >&2
  echo "FAIL: the project does not configure from the sdist" >&2
  exit 1
fi
if grep -q "the Python module is left out" "$scratch/configure.log"; then
  echo "FAIL: configured from the sdist, the build leaves the Python module out" >&2
  exit 1
fi
echo "sdist $(basename "${archive[0]}"): version $version, configures with the Python module"
