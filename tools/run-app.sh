#!/usr/bin/env bash
# Starts the application from BUILD_DIR (default build), building the front end and the back end
# first. Used by `make run`.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target veldrane

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<MSG
No display found. To run the application on a virtual display:
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- $build/src/app/veldrane
MSG
  exit 1
fi
exec "$build/src/app/veldrane"
