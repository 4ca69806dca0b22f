#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (coverage, AddressSanitizer + UBSan) in
# build-fuzz/ and runs each for FUZZ_SECONDS (default 30), all at once, from a copy of the
# committed seed corpus. A target fails on any finding (crash, sanitizer report, leak, timeout);
# its input is kept in build-fuzz/findings/. Ends with "fuzz: N passed, N failed" and exits 1 on
# any finding; a build that fails ends the run at once, before any target runs, with exit 2.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
build=build-fuzz
jobs=$(nproc)

echo "=== fuzzing, ${seconds} s per target"
if ! CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRANE_SANITIZE=fuzzer \
    -DVELDRANE_BUILD_FUZZ=ON -DVELDRANE_BUILD_SHELL=OFF -DVELDRANE_BUILD_TESTS=OFF -DVELDRANE_BUILD_BENCH=OFF \
    >"$build.configure.log" 2>&1; then
  cat "$build.configure.log"
  echo "fuzz: $build could not be configured, so no target ran"
  exit 2
fi
targets=()
for source in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build "$build" -j"$jobs" --target "${targets[@]}" 2>&1 | tail -n 20
if [[ ${PIPESTATUS[0]} -ne 0 ]]; then
  echo "fuzz: the build failed, so no target ran"
  exit 2
fi

rm -rf "$build/corpus" "$build/findings" "$build/logs"
mkdir -p "$build/findings" "$build/logs"
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  mkdir -p "$build/corpus/$name"
  cp tests/fuzz/corpus/"$name"/* "$build/corpus/$name/" 2>/dev/null || true
  # The fuzzer's own inputs grow in the copy; the committed seeds stay as they are.
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name-" "$build/corpus/$name" \
    >"$build/logs/$name.log" 2>&1 &
done

passed=0
failed=0
wait
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  log="$build/logs/$name.log"
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -n 1)
  if [[ -n "$runs" ]] && ! ls "$build/findings/$name-"* >/dev/null 2>&1; then
    echo "  $name: $runs inputs, no finding"
    passed=$((passed + 1))
  else
    echo "  $name: FINDING"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -n 20
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
