#!/usr/bin/env bash
# Tests of the developer tools and of the version's one source, one case per run:
#   tools_test.sh CASE SOURCE_DIR VERSION MAKE_SESSION
# The runner scripts are tried in a scratch copy of the files they use, with stand-ins for the
# programs they start (cmake, ctest, npm, the Windows build, ...) first on PATH, so a case builds
# nothing and takes a few seconds.
set -uo pipefail
case_name=${1:?usage: tools_test.sh CASE SOURCE_DIR VERSION MAKE_SESSION}
source_dir=$(cd "${2:?}" && pwd)
version=${3:?}
make_session=${4:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# stand_in NAME SCRIPT: a program NAME on the scratch PATH that runs the bash code SCRIPT.
stand_in() {
  mkdir -p "$work/bin"
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}

# script PATH SCRIPT: an executable bash script at PATH inside the scratch tree.
script() {
  mkdir -p "$(dirname "$tree/$1")"
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$tree/$1"
  chmod +x "$tree/$1"
}

copy_into_tree() {  # files of the checkout
  local file
  for file; do
    mkdir -p "$(dirname "$tree/$file")"
    cp "$source_dir/$file" "$tree/$file"
  done
}

# Every call of a stand-in is one line of this log.
calls=$work/calls
# cmake: configuring makes the build folder; building fails in the folder named by $BROKEN.
stand_in cmake "echo \"cmake \$*\" >>'$calls'
args=\" \$* \"
if [[ \$args == *' --build '* ]]; then
  dir=\${args#* --build }; dir=\${dir%% *}
  if [[ \$dir == \"\${BROKEN:-}\" ]]; then echo 'broken.cpp:1:1: error: expected declaration'; exit 2; fi
else
  dir=\${args#* -B }; dir=\${dir%% *}
  mkdir -p \"\$dir\"
fi"
stand_in ctest "echo \"ctest \$*\" >>'$calls'; echo '100% tests passed, 0 tests failed out of 1'"

RunFuzzStopsOnAFailedBuild() {
  copy_into_tree tools/run-fuzz.sh
  mkdir -p "$tree/tests/fuzz/corpus/wav_header"
  touch "$tree/tests/fuzz/wav_header_fuzz.cpp"
  # The binary of an earlier build, which must not be fuzzed once the build fails.
  script build-fuzz/tests/fuzz/wav_header_fuzz "echo stale >>'$calls'; echo 'stat::number_of_executed_units: 9'"
  local output status
  output=$(cd "$tree" && BROKEN=build-fuzz PATH="$work/bin:$PATH" bash tools/run-fuzz.sh 2>&1)
  status=$?
  ((status == 2)) || fail "run-fuzz.sh ended with $status, not 2, after a failed build"
  [[ "$(tail -n 1 <<<"$output")" == "fuzz: the build failed, so no target ran" ]] ||
    fail "run-fuzz.sh did not end with its message:"$'\n'"$output"
  ! grep -q stale "$calls" || fail "run-fuzz.sh fuzzed the binary of an earlier build"
}

running() {  # pid: whether the process still runs, given a moment to end (a zombie has ended)
  local state
  for _ in $(seq 20); do
    state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 1
    [[ $state == Z ]] && return 1
    sleep 0.1
  done
  return 0
}

# The whole of run-tests.sh in the scratch tree, once with every build passing and once with each
# build failing in turn: a failed build ends the run there, no test of it or of a later suite runs,
# and the Windows build (running beside the others) is ended.
RunTestsStopsOnAFailedBuild() {
  copy_into_tree tools/run-tests.sh tools/run-fuzz.sh
  mkdir -p "$tree/web" "$tree/tests/fuzz/corpus/wav_header"
  touch "$tree/tests/fuzz/wav_header_fuzz.cpp"
  script build/src/app/veldrane ""
  script build-fuzz/tests/fuzz/wav_header_fuzz "echo \"fuzz \$*\" >>'$calls'; echo 'stat::number_of_executed_units: 9'"
  # The Windows build says, as the real one does, when its package installation is over.
  script tools/windows/build.sh "echo 'windows build: libraries from the cache'
[[ \$BROKEN == build-windows ]] && exit 1
sleep \"\${WINDOWS_SECONDS:-0}\" & echo \$! >'$work/windows.pid'; wait"
  stand_in npm ""
  stand_in npx "echo '      Tests  3 passed (3)'"
  stand_in xvfb-run "echo \"e2e \$*\" >>'$calls'; printf 'ℹ pass 2\nℹ fail 0\n'"
  local name
  for name in wineboot wineserver wine; do stand_in "$name" ""; done

  # Each row: the folder whose build fails (or none), then the suites that must run: the tests of
  # a build folder, the end-to-end suites (e2e) and the fuzz targets (fuzz). No other may run.
  local rows=(
    "none|build e2e build-asan build-tsan fuzz build-windows"
    "build|"
    "build-asan|build e2e"
    "build-tsan|build e2e build-asan"
    "build-fuzz|build e2e build-asan build-tsan"
    "build-windows|build e2e build-asan build-tsan fuzz"
  )
  local row broken expected output status suite pattern seconds
  for row in "${rows[@]}"; do
    IFS='|' read -r broken expected <<<"$row"
    : >"$calls"
    rm -f "$work/windows.pid"
    seconds=60
    [[ $broken == none ]] && seconds=0
    output=$(cd "$tree" && BROKEN=$broken WINDOWS_SECONDS=$seconds PATH="$work/bin:$PATH" bash tools/run-tests.sh 2>&1)
    status=$?
    if [[ $broken == none ]]; then
      ((status == 0)) || fail "run-tests.sh ended with $status with every build passing:"$'\n'"$output"
      [[ "$(tail -n 1 <<<"$output")" == "11 passed, 0 failed" ]] || fail "the run's last line: $(tail -n 1 <<<"$output")"
    else
      ((status == 1)) || fail "run-tests.sh ended with $status, not 1, when $broken failed to build"
      [[ "$(tail -n 1 <<<"$output")" == "=== stopped: "*"$broken"*", so its tests and the suites after it did not run"* ]] ||
        fail "run-tests.sh did not end with its message when $broken failed to build:"$'\n'"$output"
    fi
    for suite in build e2e build-asan build-tsan fuzz build-windows; do
      case $suite in
        e2e | fuzz) pattern="^$suite " ;;
        *) pattern="^ctest --test-dir $suite " ;;
      esac
      if [[ " $expected " == *" $suite "* ]]; then
        grep -q "$pattern" "$calls" || fail "$suite did not run (broken: $broken)"
      else
        ! grep -q "$pattern" "$calls" || fail "$suite ran although $broken failed to build"
      fi
    done
    if [[ -f "$work/windows.pid" ]] && running "$(cat "$work/windows.pid")"; then
      fail "the Windows build was still running after the run ended (broken: $broken)"
      kill "$(cat "$work/windows.pid")"
    fi
  done
}

MakeRunWithoutADisplay() {
  copy_into_tree Makefile tools/run-app.sh
  script tools/install-deps.sh ""
  local output status
  # As typed at a prompt: no display, and no make around it (make test runs this test).
  output=$(cd "$tree" && env -u DISPLAY -u WAYLAND_DISPLAY -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
             PATH="$work/bin:$PATH" make run JOBS=3 2>&1)
  status=$?
  ((status == 0)) || fail "make run ended with $status without a display:"$'\n'"$output"
  ! grep -qE 'make(\[[0-9]+\])?: \*\*\*' <<<"$output" || fail "make reported an error:"$'\n'"$output"
  [[ "$(tail -n 1 <<<"$output")" == *"xvfb-run"*"build/src/app/veldrane" ]] ||
    fail "make run did not end with the advice to use a virtual display:"$'\n'"$output"
  grep -q -- "--build build -j3 " "$calls" || fail "make run did not build with JOBS=3: $(cat "$calls")"
}

# Options of the session fixture writer, each run in an empty folder.
MakeSessionOptions() {
  # Each row: exit status, what the output must hold, the files it must leave ("-" for none),
  # then the arguments.
  local rows=(
    "0|usage: veldrane-make-session DIR|-|--help"
    "0|usage: veldrane-make-session DIR|-|-h"
    "0|usage: veldrane-make-session DIR|-|out --channels 3 --help"
    "2|unknown option '--chanels'|-|--chanels 4 out"
    "2|unknown option '-x'|-|out -x"
    "2|--channels takes a number of channels from 1 to 65535, not 'many'|-|out --channels many"
    "2|--channels takes a number|-|out --channels"
    "2|--bits takes 8, 16, 24 or 32, not '12'|-|out --bits 12"
    "2|--tone takes two frame numbers as FROM:TO, not '5'|-|out --tone 5"
    "2|no folder given|-|"
    "2|one folder only, but also given 'two'|-|one two"
    "0||out/00000001.WAV out/00000002.WAV out/SE_LOG.BIN|out --channels 3 --files 2 --frames-per-file 10 --markers 5"
    "0||-/00000001.WAV|-- -"
  )
  local row expected_status expected_output files args output status folder file left
  local number=0
  for row in "${rows[@]}"; do
    IFS='|' read -r expected_status expected_output files args <<<"$row"
    folder=$work/run$((number += 1))
    mkdir -p "$folder"
    # shellcheck disable=SC2086  # the arguments are words
    output=$(cd "$folder" && "$make_session" $args 2>&1)
    status=$?
    ((status == expected_status)) || fail "veldrane-make-session $args ended with $status, not $expected_status"
    [[ "$output" == *"$expected_output"* ]] || fail "veldrane-make-session $args said: $output"
    if [[ $files == - ]]; then
      left=$(ls -A "$folder")
      [[ -z "$left" ]] || fail "veldrane-make-session $args left: $left"
    else
      for file in $files; do
        [[ -s "$folder/$file" ]] || fail "veldrane-make-session $args did not write $file"
      done
    fi
  done
}

# The version is written once, in CMakeLists.txt; the code and the end-to-end tests take it from
# the build. The files that cannot be generated must say the same version.
version_faults() {  # root: one line for each place whose version is not the project's
  python3 - "$1" "$version" <<'PY'
import json, re, sys
root, version = sys.argv[1:]
package = json.load(open(f"{root}/web/package.json"))
lock = json.load(open(f"{root}/web/package-lock.json"))
with open(f"{root}/packaging/debian/changelog") as changelog:
    top = re.match(r"\S+ \(([^)]*)\)", changelog.readline())
places = {
    "web/package.json": package.get("version"),
    "web/package-lock.json": lock.get("version"),
    "web/package-lock.json, its root package": lock.get("packages", {}).get("", {}).get("version"),
    "packaging/debian/changelog, its latest entry": top and top.group(1),
}
for place, found in places.items():
    if found != version:
        print(f"{place} says {found}, CMakeLists.txt {version}")
PY
}

VersionHasOneSource() {
  local faults
  faults=$(version_faults "$source_dir")
  [[ -z "$faults" ]] || fail "$faults"
  # A place that differs is found.
  local rows=(
    "web/package.json|s/\"version\": \"[^\"]*\"/\"version\": \"9.9.9\"/"
    "web/package-lock.json|0,/\"version\": \"[^\"]*\"/s//\"version\": \"9.9.9\"/"
    "packaging/debian/changelog|1s/([^)]*)/(9.9.9)/"
  )
  local row file edit
  for row in "${rows[@]}"; do
    IFS='|' read -r file edit <<<"$row"
    rm -rf "$tree"
    copy_into_tree web/package.json web/package-lock.json packaging/debian/changelog
    sed -i "$edit" "$tree/$file"
    faults=$(version_faults "$tree")
    [[ "$faults" == "$file"*"says 9.9.9"* ]] || fail "a version 9.9.9 in $file was not found: $faults"
  done
}

"$case_name"
if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "passed"
