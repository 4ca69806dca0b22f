#!/usr/bin/env bash
# The update endpoint and key are build settings. `make install` and `make release` hand
# UPDATE_ENDPOINT and UPDATE_PUBKEY to CMake, which refuses anything but an https URL and a base64
# key and compiles them in; a build without them has none. `make release` signs the stripped
# executable with RELEASE_KEY and writes its manifest. Here cmake is played by a stand-in that
# records its arguments, so make's part is checked without a full build; CMake's part configures
# this checkout once and reads the configuration's header that it writes, and runs the settings'
# check alone on what it must refuse.
#   update_settings_test.sh SOURCE_DIR
set -euo pipefail
source="$(cd "${1:?usage: update_settings_test.sh SOURCE_DIR}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

endpoint=https://updates.example.test/veldrane/latest.json
key=RWS83YnroghafXm00ly3rHmrTnqpvL6gnm+NihhAZJTA0QBP2YoFDFzy

# The stand-in: logs each call's arguments; a configure leaves a cache naming version 9.8.7, an
# install a file at the prefix's bin/veldrane.
mkdir "$work/bin"
cat >"$work/bin/cmake" <<'STANDIN'
#!/usr/bin/env bash
printf '%s\n' "$@" --- >>"$CMAKE_LOG"
build='' prefix=''
while (($#)); do
  case $1 in
    -B) build=$2; shift ;;
    --prefix) prefix=$2; shift ;;
  esac
  shift
done
if [[ -n $build ]]; then mkdir -p "$build" && echo 'CMAKE_PROJECT_VERSION:STATIC=9.8.7' >"$build/CMakeCache.txt"; fi
if [[ -n $prefix ]]; then mkdir -p "$prefix/bin" && echo 'a release' >"$prefix/bin/veldrane"; fi
STANDIN
chmod +x "$work/bin/cmake"
run_make() {  # target, make arguments...
  : >"$work/cmake.log"
  CMAKE_LOG="$work/cmake.log" PATH="$work/bin:$PATH" make -s -o deps -C "$source" "$@" >"$work/make.log" 2>&1
}
logged() { grep -qxF -- "$1" "$work/cmake.log"; }

echo "== make install passes the update settings to CMake"
run_make install INSTALL_BUILD="$work/install-build" PREFIX="$work/prefix" \
  UPDATE_ENDPOINT="$endpoint" UPDATE_PUBKEY="$key" || { cat "$work/make.log"; fail "make install failed"; }
logged "-DUPDATE_ENDPOINT=$endpoint" || fail "make install did not pass UPDATE_ENDPOINT"
logged "-DUPDATE_PUBKEY=$key" || fail "make install did not pass UPDATE_PUBKEY"
run_make install INSTALL_BUILD="$work/install-build" PREFIX="$work/prefix" || fail "make install without settings failed"
logged "-DUPDATE_ENDPOINT=" || fail "make install without settings kept an endpoint"

echo "== make release signs the executable and writes its manifest"
minisign -G -W -f -p "$work/release.pub" -s "$work/release.key" >/dev/null
run_make release RELEASE_BUILD="$work/release-build" UPDATE_ENDPOINT="$endpoint" UPDATE_PUBKEY="$key" \
  RELEASE_KEY="$work/release.key" RELEASE_NOTES="Faster export" || { cat "$work/make.log"; fail "make release failed"; }
publish="$work/release-build/publish"
logged "-DUPDATE_ENDPOINT=$endpoint" || fail "make release did not pass UPDATE_ENDPOINT"
if [[ -f "$publish/latest.json" ]]; then
  minisign -V -q -p "$work/release.pub" -m "$publish/veldrane-9.8.7" -x "$publish/veldrane-9.8.7.minisig" ||
    fail "the release's signature does not verify"
  grep -q $'\tversion:9.8.7$' "$publish/veldrane-9.8.7.minisig" || fail "the trusted comment does not name 9.8.7"
  python3 - "$publish/latest.json" "$publish/veldrane-9.8.7.minisig" <<'CHECK' || fail "the manifest is not the release's"
import base64, json, sys
manifest = json.load(open(sys.argv[1]))
release = next(iter(manifest["platforms"].values()))
assert manifest["version"] == "9.8.7", manifest
assert manifest["notes"] == "Faster export", manifest
assert release["url"] == "https://updates.example.test/veldrane/veldrane-9.8.7", release
assert base64.b64decode(release["signature"]) == open(sys.argv[2], "rb").read()
CHECK
else
  fail "make release wrote no manifest"
fi
run_make release RELEASE_BUILD="$work/release-build" UPDATE_ENDPOINT="$endpoint" && fail "make release without a key went on"

echo "== CMake compiles the settings in and refuses what it cannot take"
if cmake -S "$source" -B "$work/configured" -DVELDRANE_BUILD_SHELL=OFF -DVELDRANE_BUILD_TESTS=OFF \
  -DVELDRANE_BUILD_BENCH=OFF -DUPDATE_ENDPOINT="$endpoint" -DUPDATE_PUBKEY="$key" >"$work/configure.log" 2>&1; then
  header="$work/configured/config/generated/update_settings.h"
  grep -qF "kUpdateEndpoint = \"$endpoint\";" "$header" || fail "the endpoint is not in the configuration"
  grep -qF "kUpdatePublicKey = \"$key\";" "$header" || fail "the key is not in the configuration"
else
  tail -n 20 "$work/configure.log"
  fail "a build with update settings failed"
fi
for refused in "http://updates.example.test/latest.json;$key" "https://updates.example.test/a\"b;$key" \
  "https://updates.example.test;$key" "$endpoint;" ";RWS\"+"; do
  IFS=';' read -r refused_endpoint refused_key <<<"$refused"
  cmake -DUPDATE_ENDPOINT="$refused_endpoint" -DUPDATE_PUBKEY="$refused_key" -DUPDATE_SETTINGS_DIR="$work/refused" \
    -P "$source/config/update_settings.cmake" >/dev/null 2>&1 && fail "CMake took '$refused_endpoint' and '$refused_key'"
  [[ ! -e "$work/refused/update_settings.h" ]] || fail "CMake wrote settings it refused"
done

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "update settings checks passed"
