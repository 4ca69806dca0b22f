#!/usr/bin/env bash
# Builds the front end into OUT_DIR (default web/dist): installs its packages from the lock file
# when they are missing or older than the lock file, then runs the production build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
web="$root/web"
out="${1:-$web/dist}"

if ! command -v npm >/dev/null 2>&1; then
  echo "build-web: npm is missing; run tools/install-deps.sh (as root) first" >&2
  exit 1
fi

# One build at a time per work tree: several build folders may ask for the front end at once.
exec 9>"${TMPDIR:-/tmp}/veldrane-web-$(printf '%s' "$web" | cksum | cut -d' ' -f1).lock"
flock 9

cd "$web"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi
npx vite build --outDir "$out" --emptyOutDir --logLevel warn
