#!/usr/bin/env bash
# Runs one of the benchmarks that drive the real window (bench/ui_*.mjs) on a virtual display.
# Nothing is written into the checkout: the script, the end-to-end helpers and their npm
# packages are put into a temporary folder and run from there.
#   bench/ui-bench.sh BENCH.mjs [BUILD_DIR] [options of the benchmark]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="$(cd "$(dirname "${1:?usage: ui-bench.sh BENCH.mjs [BUILD_DIR] [options]}")" && pwd)/$(basename "$1")"
build="$(cd "${2:-$root/build}" && pwd)"
shift $(( $# >= 2 ? 2 : 1 ))

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/tests/e2e/package.json" "$root/tests/e2e/package-lock.json" "$root/tests/e2e/support.mjs" "$work/"
cp "$bench" "$work/bench.mjs"
(cd "$work" && npm ci --no-audit --no-fund --prefer-offline >/dev/null)

export VELDRANE_APP="$build/src/app/veldrane" VELDRANE_MAKE_SESSION="$build/tools/veldrane-make-session"
export VELDRANE_ARTIFACTS="$work/artifacts"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node "$work/bench.mjs" "$@" \
  2> >(grep -v -E 'dbus-daemon|SpiRegistry' >&2)
