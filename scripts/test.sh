#!/usr/bin/env bash
# Sets up, builds and runs every test: the native build, the sanitizer build,
# the Windows build under Wine, and the window tests under a virtual X server.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh || exit 1

jobs=$(nproc)
summary=()
failed=0

run_ctest() { # name build-dir
  local name=$1 dir=$2 log
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600) 2>&1 | tee "$log"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  summary+=("$name: $line")
  grep -qE '100% tests passed' "$log" || failed=1
  rm -f "$log"
}

# A virtual X server with a window manager, for the window and activation tests.
source scripts/xserver.sh
start_xserver || exit 1
trap stop_xserver EXIT

# The screen-reader test starts an accessibility bus of its own; here it has
# to run rather than skip when the bus cannot be started.
export QUORVALINTH_REQUIRE_ACCESSIBILITY_BUS=1

echo "== clang-format"
if ! bash scripts/format.sh --check; then failed=1; summary+=("clang-format: files need formatting"); fi

# Developer builds: every warning of our own code is an error.
dev=(-DQUORVALINTH_WARNINGS_AS_ERRORS=ON)

echo "== native build"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${dev[@]}" >/dev/null || exit 1
cmake --build build/native -j "$jobs" || exit 1
run_ctest native build/native

echo "== release build (plain CMake, as users and packagers build it)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build build/release -j "$jobs" || exit 1
run_ctest release build/release

echo "== fuzzing (clang, libFuzzer, bounded)"
if FUZZ_SECONDS=60 bash scripts/fuzz.sh; then
  summary+=("fuzzing: no findings")
else
  failed=1
  summary+=("fuzzing: a target found a fault (build/fuzz/findings)")
fi

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVALINTH_SANITIZE=ON \
  -DQUORVALINTH_BUILD_APP=OFF "${dev[@]}" >/dev/null || exit 1
cmake --build build/asan -j "$jobs" || exit 1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest sanitizer build/asan

echo "== Windows build (mingw-w64), tests under Wine"
# Qt for Windows is built once per machine (about 18 minutes on 2 cores) and cached.
windows_qt=$(bash scripts/windows-qt.sh | tail -1) || exit 1
cmake -S . -B build/win64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${dev[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$windows_qt" >/dev/null || exit 1
cmake --build build/win64 -j "$jobs" || exit 1
source scripts/wine-prefix.sh
make_wine_prefix || exit 1
run_ctest windows build/win64
remove_wine_prefix

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
total_passed=0; total_failed=0
for s in "${summary[@]}"; do
  if [[ $s =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    total_failed=$((total_failed + BASH_REMATCH[1]))
    total_passed=$((total_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
done
echo "$total_passed passed, $total_failed failed"
exit $failed
