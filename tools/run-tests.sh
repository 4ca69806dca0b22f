#!/usr/bin/env bash
# Builds and runs every test: the unit and integration suites, then the same suites under
# AddressSanitizer + UBSan, and the threaded suites under ThreadSanitizer. Ends with one summary line.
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

run_suite() {  # name, build dir, cmake flags, ctest flags
  local name=$1 dir=$2 flags=$3 ctest_flags=$4
  echo "=== $name"
  if ! cmake -S . -B "$dir" $flags >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; status=1; return
  fi
  if ! cmake --build "$dir" -j"$jobs" 2>&1 | tail -n 40; then status=1; fi
  if [[ ${PIPESTATUS[0]} -ne 0 ]]; then status=1; return; fi
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 $ctest_flags 2>&1 | tee "$dir.ctest.log"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  count "$dir.ctest.log"
}

mkdir -p build
run_suite "unit and integration tests" build "-DCMAKE_BUILD_TYPE=RelWithDebInfo" ""
run_suite "AddressSanitizer + UBSan" build-asan \
  "-DCMAKE_BUILD_TYPE=Debug -DVELDRANE_SANITIZE=address -DVELDRANE_BUILD_SHELL=OFF -DVELDRANE_BUILD_BENCH=OFF" "-LE e2e"
run_suite "ThreadSanitizer" build-tsan \
  "-DCMAKE_BUILD_TYPE=Debug -DVELDRANE_SANITIZE=thread -DVELDRANE_BUILD_SHELL=OFF -DVELDRANE_BUILD_BENCH=OFF" "-L threads"

echo "$passed passed, $failed failed"
exit $status
