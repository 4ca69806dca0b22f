#!/usr/bin/env bash
# Measures the application's start-up to first paint and its resident memory with its web
# processes, on a virtual display. Usage: bench/startup.sh [BUILD_DIR] [--runs N]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true
(cd "$root/tests/e2e" && { [[ -f node_modules/.package-lock.json ]] || npm ci --no-audit --no-fund >/dev/null; })
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" GSETTINGS_BACKEND=memory
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node "$root/bench/startup.mjs" "$build" "$@" 2> >(grep -v -E 'dbus-daemon|SpiRegistry' >&2)
