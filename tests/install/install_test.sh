#!/usr/bin/env bash
# Installs the built application into a scratch prefix as `make install` does, and packs it as
# `make package` does, then checks what each put where.
#   install_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: install_test.sh BUILD_DIR}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Reads a key of a desktop entry's main group.
entry_value() { sed -n "s/^$2=//p" "$1" | head -n 1; }

png_size() {
  python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"
}

check_entry() {  # desktop entry, expected Exec
  local entry=$1 exec=$2
  [[ -f "$entry" ]] || { fail "no desktop entry at $entry"; return; }
  desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
  [[ "$(entry_value "$entry" Name)" == "Veldrane" ]] || fail "Name is not Veldrane"
  [[ "$(entry_value "$entry" Exec)" == "$exec" ]] || fail "Exec is $(entry_value "$entry" Exec), not $exec"
  [[ "$(entry_value "$entry" Icon)" == "com.veldrane.app" ]] || fail "Icon is not com.veldrane.app"
  [[ "$(entry_value "$entry" Categories)" == "Audio;AudioVideo;" ]] || fail "Categories are not Audio;AudioVideo;"
}

check_icons() {  # share folder
  for size in 32x32 128x128 256x256; do
    local icon="$1/icons/hicolor/$size/apps/com.veldrane.app.png"
    if [[ ! -f "$icon" ]]; then fail "no icon $icon"; continue; fi
    [[ "$(png_size "$icon")" == "$size" ]] || fail "$icon is $(png_size "$icon"), not $size"
  done
}

echo "== make install into a scratch prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
[[ -x "$prefix/bin/veldrane" ]] || fail "no executable at $prefix/bin/veldrane"
cmp -s "$prefix/bin/veldrane" "$build/src/app/veldrane" || fail "the installed executable differs from the built one"
check_entry "$prefix/share/applications/com.veldrane.app.desktop" "$prefix/bin/veldrane"
check_icons "$prefix/share"

echo "== make package"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/veldrane_*.deb 2>/dev/null | head -n 1)
if [[ -z "$deb" ]]; then
  fail "no .deb was made"
else
  [[ "$(dpkg-deb -f "$deb" Package)" == "veldrane" ]] || fail "the package is not named veldrane"
  [[ "$(dpkg-deb -f "$deb" Version)" == "1.1.1" ]] || fail "the package version is not 1.1.1"
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libportaudio2 libbrotli1; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
  done
  dpkg-deb -x "$deb" "$work/root"
  [[ -x "$work/root/usr/bin/veldrane" ]] || fail "the package has no /usr/bin/veldrane"
  check_entry "$work/root/usr/share/applications/com.veldrane.app.desktop" /usr/bin/veldrane
  check_icons "$work/root/usr/share"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install and package checks passed"
