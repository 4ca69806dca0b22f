#!/usr/bin/env bash
# Installs the built application into scratch prefixes as `make install` does, and packs it as
# `make package` does, then checks what each put where. They run under umask 000 or 077, and the
# prefixes hold characters a home folder may: spaces, a percent sign, an equals sign, quotes.
#   install_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$(cd "${1:?usage: install_test.sh BUILD_DIR VERSION}" && pwd)"
source="$(cd "$(dirname "$0")/../.." && pwd)"
version=${2:?usage: install_test.sh BUILD_DIR VERSION}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Reads a key of a desktop entry's main group.
entry_value() { sed -n "s/^$2=//p" "$1" | head -n 1; }

png_size() {
  python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"
}

check_entry() {  # desktop entry
  local entry=$1
  [[ -f "$entry" ]] || { fail "no desktop entry at $entry"; return; }
  desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
  [[ "$(entry_value "$entry" Name)" == "Veldrane" ]] || fail "Name is not Veldrane"
  [[ "$(entry_value "$entry" Icon)" == "com.veldrane.app" ]] || fail "Icon is not com.veldrane.app"
  [[ "$(entry_value "$entry" Categories)" == "Audio;AudioVideo;" ]] || fail "Categories are not Audio;AudioVideo;"
}

# Starts the entry as a desktop's menu does, through GLib's launcher and through a strict reading
# of freedesktop.org's desktop entry rules, with the executable replaced by a script that records the
# path it was started as.
check_entry_starts() {  # desktop entry, executable it must start
  local entry=$1 executable=$2 record="$work/started" launcher
  cat >"$executable" <<'EOF'
#!/bin/sh
printf '%s' "$0" > "$VELDRANE_STARTED"
EOF
  chmod 0755 "$executable"
  for launcher in gio strict; do
    rm -f "$record"
    case $launcher in
      gio) VELDRANE_STARTED=$record gio launch "$entry" ;;
      strict) VELDRANE_STARTED=$record python3 "$source/tests/install/run_desktop_exec.py" "$entry" ;;
    esac || { fail "$launcher could not start $entry (Exec=$(entry_value "$entry" Exec))"; continue; }
    for _ in $(seq 50); do [[ -s "$record" ]] && break; sleep 0.1; done
    [[ "$(cat "$record" 2>/dev/null)" == "$executable" ]] ||
      fail "$launcher: the entry (Exec=$(entry_value "$entry" Exec)) did not start $executable"
  done
}

# The installed tree: the folders 0755 from the first one that installing created (the prefix or
# one above it) down, the executable 0755, every other file 0644.
check_modes() {  # prefix, first created folder
  local wrong
  wrong=$(find "$2" \( \( -type d ! -perm 0755 \) -o \( -type f -path "$1/bin/*" ! -perm 0755 \) \
                      -o \( -type f ! -path "$1/bin/*" ! -perm 0644 \) \) -printf '%m %p\n')
  [[ -z "$wrong" ]] || fail "modes other than 0755 for folders and the executable and 0644 for files:"$'\n'"$wrong"
}

check_icons() {  # share folder
  for size in 32x32 128x128 256x256; do
    local icon="$1/icons/hicolor/$size/apps/com.veldrane.app.png"
    if [[ ! -f "$icon" ]]; then fail "no icon $icon"; continue; fi
    [[ "$(png_size "$icon")" == "$size" ]] || fail "$icon is $(png_size "$icon"), not $size"
  done
}

# Each case: the umask, the first folder that installing creates, the prefix. The folders it creates
# are 0755 whatever the umask, and one that was there keeps its mode. Launchers look for the
# program of Exec= before they turn "%%" into "%", so the path of a prefix with a percent sign is
# handed to a program they find; with an equals sign as well, that program must not take it for a
# variable assignment. The second prefix has the other characters that Exec= escapes (CMake itself
# cannot install under a path with a backslash: the entry alone is tried with one below).
mkdir -m 0700 "$work/private"
cases=(
  000 "$work/my apps 100%" "$work/my apps 100%"
  000 "$work/\"q\" \`b\` \$HOME" "$work/\"q\" \`b\` \$HOME"
  077 "$work/private/new" "$work/private/new/a=b 100% 'q'"
)
for ((at = 0; at < ${#cases[@]}; at += 3)); do
  mask=${cases[at]} created=${cases[at + 1]} prefix=${cases[at + 2]}
  echo "== make install under umask $mask into $prefix"
  (umask "$mask" && cmake --install "$build" --prefix "$prefix" >"$work/install.log")
  [[ -x "$prefix/bin/veldrane" ]] || fail "no executable at $prefix/bin/veldrane"
  cmp -s "$prefix/bin/veldrane" "$build/src/app/veldrane" || fail "the installed executable differs from the built one"
  check_modes "$prefix" "$created"
  [[ -f "$prefix/share/doc/veldrane/copyright" ]] || fail "no copyright file"
  check_entry "$prefix/share/applications/com.veldrane.app.desktop"
  check_entry_starts "$prefix/share/applications/com.veldrane.app.desktop" "$prefix/bin/veldrane"
  check_icons "$prefix/share"
done
[[ "$(stat -c %a "$work/private")" == 700 ]] || fail "installing changed the mode of a folder that was there"

echo "== desktop entry of an executable whose path has every character Exec= quotes or escapes"
executable="$work/odd \\ \"d\" 'q' \`b\` \$x"$'\t'"5% a=b;c #~*?<>|&/bin/veldrane"
mkdir -p "$(dirname "$executable")"
cmake -DEXECUTABLE="$executable" -DENTRY_TEMPLATE="$source/packaging/linux/com.veldrane.app.desktop.in" \
  -DENTRY_OUTPUT="$work/odd.desktop" -P "$source/packaging/linux/desktop_entry.cmake"
check_entry "$work/odd.desktop"
check_entry_starts "$work/odd.desktop" "$executable"

echo "== make package"
(cd "$work" && umask 000 && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/veldrane_*.deb 2>/dev/null | head -n 1)
if [[ -z "$deb" ]]; then
  fail "no .deb was made"
else
  [[ "$(dpkg-deb -f "$deb" Package)" == "veldrane" ]] || fail "the package is not named veldrane"
  [[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "the package version is not $version"
  # Debian's own checks: the copyright file, the changelog, the modes of folders and files. A
  # desktop application comes without a manual page.
  lintian --fail-on error,warning --suppress-tags no-manual-page "$deb" 2>"$work/lintian.log" ||
    { cat "$work/lintian.log"; fail "lintian found faults in the package"; }
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libportaudio2 libbrotli1; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
  done
  dpkg-deb -x "$deb" "$work/root"
  [[ -x "$work/root/usr/bin/veldrane" ]] || fail "the package has no /usr/bin/veldrane"
  check_entry "$work/root/usr/share/applications/com.veldrane.app.desktop"
  exec_value=$(entry_value "$work/root/usr/share/applications/com.veldrane.app.desktop" Exec)
  [[ "$exec_value" == '"/usr/bin/veldrane"' ]] || fail "the package's Exec is $exec_value"
  check_icons "$work/root/usr/share"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install and package checks passed"
