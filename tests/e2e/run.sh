#!/usr/bin/env bash
# Runs the end-to-end suites against the built application; each suite starts WebKitWebDriver
# and the application itself (support.mjs). Needs a display and a session bus;
# tools/run-tests.sh runs it as
#   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- tests/e2e/run.sh BUILD_DIR [FILE...]
# Screenshots go to BUILD_DIR/e2e-artifacts/.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR [FILE...]}" && pwd)"
shift

cd "$here"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund >/dev/null || exit 1
fi
files=("$@")
if ((${#files[@]} == 0)); then files=(*.test.mjs); fi

VELDRANE_VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt") \
VELDRANE_APP="$build/src/app/veldrane" \
VELDRANE_MAKE_SESSION="$build/tools/veldrane-make-session" \
VELDRANE_ARTIFACTS="$build/e2e-artifacts" \
  node --test --test-concurrency=1 --test-reporter=spec "${files[@]}"
