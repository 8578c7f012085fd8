#!/usr/bin/env bash
# Builds Qt 6 for 64-bit Windows from Debian 12's own qt6-base source package,
# cross-compiled with the POSIX-threads mingw-w64 toolchain and Debian's Qt host
# tools (moc, rcc, uic), and installs it under
#   ~/.cache/quorvalinth/qt-<version>-mingw64-<hash of the options below>
# so each machine builds it once. Prints that folder on its last line.
#
#   bash scripts/windows-qt.sh            build when missing, print the folder
#   bash scripts/windows-qt.sh --prefix   only print the folder
#
# Only what the settings program needs is built: Core, Gui, Widgets, the
# Windows platform plugin (plus offscreen for the window tests) and the Windows
# styles. Qt is built as DLLs, which the program is deployed beside.
set -euo pipefail
cd "$(dirname "$0")/.."

qt_version=6.4.2
jobs=${QT_JOBS:-$(nproc)}
cache=${QUORVALINTH_CACHE:-$HOME/.cache/quorvalinth}

toolchain='set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)'

# Every option of the build, in one place; the cache key is their hash.
options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  # Modules the program does not use.
  -DFEATURE_concurrent=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_network=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_testlib=OFF
  -DFEATURE_xml=OFF
  # Debian's tarball drops src/3rdparty/wintab, which tablet events need.
  -DFEATURE_tabletevent=OFF
  # 6.4's Windows platform plugin does not build without OpenGL.
  -DFEATURE_opengl=ON
  -DFEATURE_opengl_desktop=ON
  -DFEATURE_vulkan=OFF
  # No image format plugins: the program loads no images.
  -DFEATURE_imageformatplugin=OFF
  -DFEATURE_jpeg=OFF
  -DFEATURE_gif=OFF
  -DFEATURE_ico=OFF
  # Bundled third-party code: nothing of the mingw sysroot beyond the runtime.
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF
  -DFEATURE_system_png=OFF
)

key=$( (printf '%s\n' "$qt_version" "$toolchain" "${options[@]}") | sha256sum | cut -c1-12)
prefix="$cache/qt-$qt_version-mingw64-$key"

if [ "${1:-}" = "--prefix" ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The source of the very package whose host tools are installed.
package_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
case $package_version in
  "$qt_version"+*) ;;
  *) echo "qt6-base-dev-tools is $package_version, not $qt_version" >&2; exit 1 ;;
esac

if ! apt-get source --print-uris "qt6-base=$package_version" >/dev/null 2>&1; then
  # deb-src entries for the suites the system already uses.
  list=/etc/apt/sources.list.d/debian-src.sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$list" >/dev/null
  else
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/debian-src.list >/dev/null
  fi
  $sudo apt-get update -qq
fi

work="$cache/build-qt-$qt_version-mingw64-$key"
log="$prefix.log"
rm -rf "$work"
mkdir -p "$work" "$cache"
echo "Building Qt $qt_version for Windows into $prefix ($jobs jobs; log: $log)" >&2

(
  cd "$work"
  apt-get source -qq "qt6-base=$package_version"
) >"$log" 2>&1 || { tail -20 "$log" >&2; exit 1; }
source_dir=$(find "$work" -maxdepth 1 -type d -name "qt6-base-*" | head -1)
printf '%s\n' "$toolchain" >"$work/toolchain.cmake"

timed() { # label command...: runs it, appending wall and CPU seconds to the log
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s wall, %U s user, %S s system, $(nproc) cores, $jobs jobs" -a -o "$log" "$@"
}

if ! timed configure cmake -S "$source_dir" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  "${options[@]}" >>"$log" 2>&1; then
  tail -40 "$log" >&2
  exit 1
fi
if ! timed build cmake --build "$work/build" -j "$jobs" >>"$log" 2>&1; then
  grep -E 'error|FAILED' "$log" | head -20 >&2
  exit 1
fi
rm -rf "$prefix"
cmake --install "$work/build" >>"$log" 2>&1 || { tail -20 "$log" >&2; exit 1; }
grep -E '^(configure|build):' "$log" >&2
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
