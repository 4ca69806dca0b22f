#!/usr/bin/env bash
# Runs the end-to-end suite against the built application through WebKitWebDriver. Needs a
# display and a session bus; tools/run-tests.sh runs it as
#   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- tests/e2e/run.sh BUILD_DIR
# The screenshot goes to BUILD_DIR/e2e-artifacts/.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)"

cd "$here"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund >/dev/null || exit 1
fi

work="$(mktemp -d)"
port="$(node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); })")"
# The application keeps its web data and caches in the test's own folders.
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export GSETTINGS_BACKEND=memory
WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
driver_pid=$!
cleanup() {
  kill "$driver_pid" 2>/dev/null
  wait "$driver_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

VELDRANE_APP="$build/src/app/veldrane" \
VELDRANE_MAKE_SESSION="$build/tools/veldrane-make-session" \
VELDRANE_DRIVER_URL="http://127.0.0.1:$port" \
VELDRANE_ARTIFACTS="$build/e2e-artifacts" \
  node --test --test-concurrency=1 --test-reporter=spec app.test.mjs
status=$?
if [[ $status -ne 0 ]]; then
  echo "--- WebKitWebDriver log"
  tail -n 40 "$work/driver.log"
fi
exit $status
