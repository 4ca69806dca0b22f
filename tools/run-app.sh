#!/usr/bin/env bash
# Starts the application from BUILD_DIR (default build), building the front end and the back end
# first with JOBS parallel jobs (default: every core). Used by `make run`. Without a display it
# builds, says how to start the application on a virtual display, and ends without error: the
# build is what a machine without a display can do.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# With the session fixture writer, which gives a newcomer a session to try (see the README).
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target veldrane veldrane-make-session

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat <<MSG
No display found. To run the application on a virtual display:
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- $build/src/app/veldrane
MSG
  exit 0
fi
exec "$build/src/app/veldrane"
