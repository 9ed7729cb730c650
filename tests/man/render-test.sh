#!/usr/bin/env bash
# Renders each manual page with man -l and checks that the formatter warns
# of nothing and that the page's NAME section names its program (the file's
# name less ".1").
#
#   render-test.sh MAN PAGE...
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: render-test.sh MAN PAGE..." >&2; exit 2; }
man=$1
shift
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
failures=0
for page in "$@"; do
  program=$(basename "$page" .1)
  if ! text=$(MANWIDTH=80 "$man" --warnings -l "$page" 2>"$warnings"); then
    echo "FAIL: $page: man -l failed: $(cat "$warnings")" >&2
    failures=$((failures + 1))
  elif [ -s "$warnings" ]; then
    echo "FAIL: $page: the formatter warns: $(cat "$warnings")" >&2
    failures=$((failures + 1))
  elif ! grep -A1 '^NAME$' <<<"$text" | grep -q "^ *$program \+- "; then
    echo "FAIL: $page: no NAME line for $program" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] || exit 1
echo "$# manual pages render"
