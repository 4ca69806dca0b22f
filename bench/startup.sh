#!/usr/bin/env bash
# Measures the application's start-up to first paint and its resident memory with its web
# processes against a minimal GTK + WebKit shell, on a virtual display.
# Usage: bench/startup.sh [BUILD_DIR] [--rounds N]
# BUILD_DIR (default build) must hold the application and bench/startup_anchor, as the default
# build does. Nothing is written into the checkout: the WebDriver client is installed from the
# end-to-end tests' lock file into a cache folder of the user's, and the application keeps its
# data in a temporary folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
shift || true

source "$root/bench/webdriver-client.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" GSETTINGS_BACKEND=memory
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- node "$root/bench/startup.mjs" "$build" --modules "$modules" "$@" \
  2> >(grep -v -E 'dbus-daemon|SpiRegistry' >&2)
