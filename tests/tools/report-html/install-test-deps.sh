#!/bin/sh
# Installs what the browser test of report-html needs: Debian's chromium and,
# from the npm registry, the node modules locked in package-lock.json.
set -eu
cd "$(dirname "$0")"
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
if ! command -v chromium >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
  as_root apt-get update -q
  command -v chromium >/dev/null 2>&1 || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q chromium
  command -v node >/dev/null 2>&1 || as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q nodejs npm
fi
npm ci --no-audit --no-fund
