#!/usr/bin/env bash
# Builds and runs every test: the front end's unit tests, the unit and integration suites (whose
# build also builds the front end into the application), the end-to-end suite in the real
# application under Xvfb, then the same C++ suites under AddressSanitizer + UBSan, the threaded
# suites under ThreadSanitizer, every fuzz target for a short time, and the back end's suites
# cross-built for Windows under wine. Ends with one summary line counting every suite (a fuzz
# target counts as one test). A build that fails stops the run there with a line of its own:
# testing the binaries of an earlier build would pass code that no longer builds.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
passed=0
failed=0
status=0

count() {  # reads a ctest log, adds its counts
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [[ -z "$line" ]]; then
    status=1
    return
  fi
  local total bad
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

# Ends the Windows build, which runs in a process group of its own, with all it started. Its
# package installation is left to finish first (its log says when that is over): apt stopped
# halfway leaves dpkg to be mended by hand.
end_windows_build() {
  while kill -0 "$windows_build" 2>/dev/null &&
        ! grep -qE '^windows build: (libraries from|building)' build/windows-build.log; do
    sleep 1
  done
  kill -- -"$windows_build" 2>/dev/null
  wait "$windows_build" 2>/dev/null
}

stop() {  # what failed to build
  echo "=== stopped: $1, so its tests and the suites after it did not run ($passed passed, $failed failed before)"
  end_windows_build
  exit 1
}

run_suite() {  # name, build dir, cmake flags, ctest flags[, build target]
  local name=$1 dir=$2 flags=$3 ctest_flags=$4 target=${5:-all}
  echo "=== $name"
  if ! cmake -S . -B "$dir" $flags >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; stop "$dir could not be configured"
  fi
  cmake --build "$dir" -j"$jobs" --target "$target" 2>&1 | tail -n 40
  [[ ${PIPESTATUS[0]} -eq 0 ]] || stop "the build in $dir failed"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 $ctest_flags 2>&1 | tee "$dir.ctest.log"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  count "$dir.ctest.log"
}

count_node() {  # reads a log of node's test runner, adds its counts
  local pass fail
  pass=$(sed -nE 's/^ℹ pass ([0-9]+)$/\1/p' "$1" | tail -n 1)
  fail=$(sed -nE 's/^ℹ fail ([0-9]+)$/\1/p' "$1" | tail -n 1)
  if [[ -z "$pass" || -z "$fail" ]]; then status=1; return; fi
  passed=$((passed + pass))
  failed=$((failed + fail))
}

count_vitest() {  # reads a Vitest log, adds its counts
  local line pass fail
  line=$(grep -E '^ *Tests +' "$1" | tail -n 1)
  if [[ -z "$line" ]]; then status=1; return; fi
  pass=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
  fail=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
  passed=$((passed + pass))
  failed=$((failed + fail))
}

mkdir -p build
# The Windows cross build shares nothing with the Linux builds, so it runs beside them from the
# start, in a process group of its own (job control on for that one start) so that a run that
# stops or is interrupted ends it with everything it started.
set -m
JOBS=$jobs bash tools/windows/build.sh >build/windows-build.log 2>&1 &
windows_build=$!
set +m
trap 'kill -- -"$windows_build" 2>/dev/null' EXIT

echo "=== front-end unit tests"
if (cd web && npm ci --no-audit --no-fund >/dev/null); then
  # The type check of every component and module counts as one test.
  if (cd web && npx svelte-check --tsconfig ./tsconfig.json --fail-on-warnings --output human); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); status=1
  fi
  (cd web && NO_COLOR=1 npx vitest run) 2>&1 | tee build/vitest.log
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  count_vitest build/vitest.log
else
  echo "npm ci failed in web/"; status=1
fi

run_suite "unit and integration tests" build "-DCMAKE_BUILD_TYPE=RelWithDebInfo" ""

# The real application through WebKitWebDriver; its screenshot stays in build/e2e-artifacts/.
echo "=== end-to-end tests"
if [[ -x build/src/app/veldrane ]]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash tests/e2e/run.sh build 2>&1 | tee build/e2e.log
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  count_node build/e2e.log
else
  echo "build/src/app/veldrane was not built"; status=1
fi
# The AddressSanitizer build uses clang: it compiles our tests in about half the time g++ takes,
# and line tables are all a sanitizer's report needs. ThreadSanitizer stays on g++, whose shared
# runtime lets a test replace operator new; it builds only the programs whose tests it runs.
run_suite "AddressSanitizer + UBSan" build-asan \
  "-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
   -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only
   -DVELDRANE_SANITIZE=address -DVELDRANE_BUILD_SHELL=OFF -DVELDRANE_BUILD_BENCH=OFF" "-LE e2e"
run_suite "ThreadSanitizer" build-tsan \
  "-DCMAKE_BUILD_TYPE=Debug -DVELDRANE_SANITIZE=thread -DVELDRANE_BUILD_SHELL=OFF -DVELDRANE_BUILD_BENCH=OFF" \
  "-L threads" veldrane_threaded_tests

# Every fuzz target for a short fixed time; each target counts as one test.
FUZZ_SECONDS=${FUZZ_SECONDS:-30} bash tools/run-fuzz.sh 2>&1 | tee build/fuzz.log
fuzz_status=${PIPESTATUS[0]}
((fuzz_status != 2)) || stop "the build in build-fuzz failed"
((fuzz_status == 0)) || status=1
fuzz_line=$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed$' build/fuzz.log | tail -n 1)
if [[ -n "$fuzz_line" ]]; then
  passed=$((passed + $(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$fuzz_line")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$fuzz_line")))
else
  status=1
fi

# Every test in a fresh wine prefix, booted once; its server is kept up for the run and ended after.
echo "=== Windows build under wine"
if wait "$windows_build"; then
  tail -n 3 build/windows-build.log
  export WINEPREFIX=$PWD/build-windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  # The first program of a prefix starts wine's background services (explorer, plugplay, ...),
  # which inherit its standard streams and live as long as the server: started by a test, they
  # would hold CTest's pipe open and the test would never end. So the services are started here,
  # on /dev/null, once the prefix has finished setting itself up and the server is kept.
  wineboot --init </dev/null >/dev/null 2>&1
  wineserver --wait
  wineserver --persistent
  wineboot </dev/null >/dev/null 2>&1
  # The playback tests hear the previews through wine's ALSA driver, in ALSA's file sink.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f </dev/null >/dev/null 2>&1
  # Wine's sound driver sets up its devices in the prefix the first time a program opens it; a
  # program that opens it meanwhile fails to (Pa_Initialize or the first stream, in about one fresh
  # prefix of six). So one playback scenario opens it alone before the tests run side by side.
  ALSA_CONFIG_PATH=alsa-scenario.conf wine build-windows/tests/audio/test_audio.exe \
    --gtest_filter=PlaybackControl.StopWithNothingPlayingChangesNothing </dev/null >/dev/null 2>&1
  ctest --test-dir build-windows --output-on-failure -j"$jobs" --timeout 600 2>&1 |
    tee build-windows.ctest.log
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  wineserver --kill
  count build-windows.ctest.log
else
  tail -n 60 build/windows-build.log
  stop "the build in build-windows failed"
fi

echo "$passed passed, $failed failed"
exit $status
