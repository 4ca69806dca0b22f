#!/usr/bin/env bash
# Runs one of the benchmarks that drive the real window (bench/ui_*.mjs) on a virtual display.
#   bench/ui-bench.sh BENCH.mjs [BUILD_DIR] [options of the benchmark]
# Nothing is written into the checkout: the WebDriver client is installed from the end-to-end
# tests' lock file into a cache folder of the user's (bench/webdriver-client.sh), and the script
# runs from a temporary folder beside the end-to-end helpers.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bench="$(cd "$(dirname "${1:?usage: ui-bench.sh BENCH.mjs [BUILD_DIR] [options]}")" && pwd)/$(basename "$1")"
build="$(cd "${2:-$root/build}" && pwd)"
shift $(( $# >= 2 ? 2 : 1 ))

source "$root/bench/webdriver-client.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ln -s "$modules/node_modules" "$work/node_modules"
cp "$root/tests/e2e/support.mjs" "$work/"
cp "$bench" "$work/bench.mjs"

export VELDRANE_APP="$build/src/app/veldrane" VELDRANE_MAKE_SESSION="$build/tools/veldrane-make-session"
# The helpers wait for the header to show the version the application was built with.
export VELDRANE_VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
export VELDRANE_ARTIFACTS="$work/artifacts"
# The test configuration that plays into a file, for benchmarks that play (no sound card here).
export VELDRANE_ALSA_FILE_SINK="$root/tests/audio/alsa-file-sink.conf"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node "$work/bench.mjs" "$@" \
  2> >(grep -v -E 'dbus-daemon|SpiRegistry' >&2)
