#!/usr/bin/env bash
# Cross-builds the back end, the command harness and every test executable for 64-bit Windows
# into build-windows/. Run as root on Debian 12; with --libraries it stops once the libraries are
# in the cache.
#
# Installs the mingw-w64 cross compiler and wine, then builds the libraries that Debian ships for
# Linux only (PortAudio with the WASAPI and WMME host APIs, libsodium, brotli, GoogleTest) from
# Debian's own source packages into a cache folder outside the checkout. The cache is keyed by
# the source versions and this script, so a kept machine builds them once; a fresh one builds the
# four side by side.
#
# Environment: JOBS (parallel jobs, default nproc), VELDRANE_WINDOWS_CACHE (the cache folder),
# BUILD_DIR (default build-windows).
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
jobs=${JOBS:-$(nproc)}
build_dir=${BUILD_DIR:-build-windows}
host=x86_64-w64-mingw32
source_packages=(libsodium portaudio19 brotli googletest)

log() { echo "windows build: $*"; }

install_packages() {
  local packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine64 wine dpkg-dev cmake make
                  autoconf automake libtool
                  pkg-config nlohmann-json3-dev libexpected-dev libasio-dev)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # apt-get source needs the source indexes, which a stock Debian 12 machine does not list.
  local src_list=/etc/apt/sources.list.d/veldrane-deb-src.sources
  local need_update=0
  if ! apt-get indextargets 2>/dev/null | grep -q 'Identifier: Sources'; then
    cat >"$src_list" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    need_update=1
  fi
  if ((${#missing[@]})) || ((need_update)); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null
    if ((${#missing[@]})); then
      log "installing ${missing[*]}"
      apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
    fi
  fi
}

source_versions() { apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -Vr; }

# Fetches one source package (Debian patches applied) into $sources/<name>.
fetch_source() {
  local name=$1 dir=$sources/$1
  rm -rf "$dir" "$sources/$name.fetch"
  mkdir -p "$sources/$name.fetch"
  # The newest version that can be fetched: a mirror may list security updates it does not serve.
  local version
  for version in $(source_versions "$name"); do
    (cd "$sources/$name.fetch" && apt-get source -q --only-source "$name=$version" >/dev/null 2>&1) && break
    rm -rf "${sources:?}/$name.fetch"/*
  done
  local unpacked
  unpacked=$(find "$sources/$name.fetch" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  if [[ -z $unpacked ]]; then
    log "the source package $name could not be fetched"; exit 1
  fi
  log "source $name $version"
  mv "$unpacked" "$dir"
  rm -rf "$sources/$name.fetch"
}

cross_cmake() {  # source dir, build dir, extra flags...
  local src=$1 bin=$2
  shift 2
  cmake -S "$src" -B "$bin" -DCMAKE_TOOLCHAIN_FILE="$top/tools/windows/mingw-w64.cmake" \
    -DVELDRANE_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
}

# PortAudio 19.6 reaches the WASAPI headers only under MSVC and otherwise carries old copies of its
# own that clash with mingw-w64's; it is pointed at mingw-w64's headers instead.
build_portaudio() {
  local src=$sources/portaudio19
  sed -i -e 's/^#if defined(_MSC_VER) && (_MSC_VER >= 1400)$/& || defined(__MINGW64_VERSION_MAJOR)/' \
    -e 's/<Avrt.h>/<avrt.h>/' -e 's/<Audioclient.h>/<audioclient.h>/' \
    -e 's/<functiondiscoverykeys.h>/<functiondiscoverykeys_devpkey.h>/' "$src/src/hostapi/wasapi/pa_win_wasapi.c"
  rm -rf "$src/src/hostapi/wasapi/mingw-include"
  mkdir "$src/src/hostapi/wasapi/mingw-include"
  (cd "$src" && ./configure -q --host=$host --prefix="$prefix" --with-winapi=wmme,wasapi \
     --enable-static --disable-shared --disable-dependency-tracking CFLAGS=-O2 >/dev/null)
  make -C "$src" -j"$jobs" lib/libportaudio.la >/dev/null
  make -C "$src" install >/dev/null
}

build_libsodium() {
  local src=$sources/libsodium
  (cd "$src" && autoreconf -if >/dev/null 2>&1 && ./configure -q --host=$host --prefix="$prefix" --enable-static --disable-shared \
     --enable-minimal --disable-dependency-tracking CFLAGS=-O2 >/dev/null)
  make -C "$src/src/libsodium" -j"$jobs" install >/dev/null
  make -C "$src" install-pkgconfigDATA >/dev/null
}

# brotli's CMake build makes shared and static libraries side by side; only the static ones are
# built and installed under the plain names its pkg-config files link.
build_brotli() {
  local src=$sources/brotli bin=$sources/brotli-build
  cross_cmake "$src" "$bin" -DBROTLI_DISABLE_TESTS=ON
  cmake --build "$bin" -j"$jobs" --target brotlienc-static brotlidec-static >/dev/null
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  local part
  for part in common dec enc; do
    cp "$bin/libbrotli$part-static.a" "$prefix/lib/libbrotli$part.a"
    cp "$bin/libbrotli$part.pc" "$prefix/lib/pkgconfig/"
  done
  cp -r "$src/c/include/brotli" "$prefix/include/"
}

build_googletest() {
  local src=$sources/googletest bin=$sources/googletest-build
  cross_cmake "$src" "$bin" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$bin" -j"$jobs" >/dev/null
  cmake --install "$bin" >/dev/null
}

# The header-only libraries are the same for every target: Debian's copies are placed in the prefix.
copy_header_libraries() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann /usr/include/tl /usr/include/asio /usr/include/asio.hpp "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json /usr/share/cmake/tl-expected "$prefix/share/cmake/"
}

build_libraries() {
  local key
  key=$( { for p in "${source_packages[@]}"; do echo "$p" $(source_versions "$p"); done
           $host-g++-posix --version | head -n 1
           cat tools/windows/build.sh tools/windows/mingw-w64.cmake; } | sha256sum | cut -c1-16)
  prefix=$cache/$key
  if [[ -f $prefix/.complete ]]; then
    log "libraries from $prefix"
    return
  fi
  rm -rf "$prefix"
  sources=$prefix/sources
  mkdir -p "$sources"
  log "building ${source_packages[*]} into $prefix"
  copy_header_libraries
  # Each library starts as soon as its source is in, libsodium first: its autotools setup and
  # configure run one check at a time and make it the long pole. Every build may use all cores,
  # since the others spend much of their time in such one-process steps.
  local name pids=() failed=0
  for name in "${source_packages[@]}"; do
    fetch_source "$name"
    ( SECONDS=0; "build_${name%19}" >"$sources/$name.log" 2>&1; log "$name built in ${SECONDS}s" ) &
    pids+=("$!:$name")
  done
  local entry
  for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then
      log "${entry#*:} failed:"; tail -n 30 "$sources/${entry#*:}.log"; failed=1
    fi
  done
  ((failed == 0)) || exit 1
  rm -rf "$sources"
  touch "$prefix/.complete"
  # Older keys are builds of sources or scripts no longer used.
  find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "$key" -exec rm -rf {} +
}

install_packages
cache=${VELDRANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/veldrane-windows}
mkdir -p "$cache"
build_libraries
[[ ${1:-} == --libraries ]] && exit 0

# A build folder configured against a library folder that a newer key replaced would point at
# files that are gone.
cached_deps=$(sed -n 's/^VELDRANE_WINDOWS_DEPS:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
if [[ -n $cached_deps && $cached_deps != "$prefix" ]]; then rm -f "$build_dir/CMakeCache.txt"; fi
log "configuring $build_dir"
# Optimised as on Linux but without debug information, which was a third of the build's time;
# nobody steps through these programs under wine.
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$top/tools/windows/mingw-w64.cmake" \
  -DVELDRANE_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DVELDRANE_BUILD_SHELL=OFF -DVELDRANE_BUILD_BENCH=OFF >"$build_dir.configure.log" 2>&1 ||
  { cat "$build_dir.configure.log"; exit 1; }
log "building $build_dir"
cmake --build "$build_dir" -j"$jobs"
