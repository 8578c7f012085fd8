#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for a
# bounded time on a seed corpus generated from the store's own fixtures and
# texts the writer makes. Exits non-zero when a target finds a crash, a hang,
# a leak or a sanitizer report; the reproducer is left in build/fuzz/findings.
#
#   bash scripts/fuzz.sh            # bounded run, as scripts/test.sh does it
#   FUZZ_SECONDS=3600 FUZZ_JOBS=8 bash scripts/fuzz.sh
#                                   # a longer hunt: one hour per target, 8
#                                   # processes each; the corpora in
#                                   # build/fuzz/work grow from run to run
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-4}
build=$root/build/fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVALINTH_BUILD_FUZZERS=ON -DQUORVALINTH_BUILD_TESTS=OFF -DQUORVALINTH_BUILD_APP=OFF \
  -DQUORVALINTH_WARNINGS_AS_ERRORS=ON >/dev/null || exit 1
if ! cmake --build "$build" -j "$(nproc)" --target quorvalinth_fuzz_settings_text quorvalinth_fuzz_section \
  quorvalinth_fuzz_seeds >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

rm -rf "$build/seeds"
"$build/fuzz/quorvalinth_fuzz_seeds" tests/core/fixtures "$build/seeds/settings_text" "$build/seeds/section" || exit 1
mkdir -p "$build/findings"

failed=0
run_target() { # name max-len [extra libFuzzer options]
  local name=$1 max_len=$2 log
  shift 2
  mkdir -p "$build/work/$name"
  log=$build/findings/$name.log
  echo "== fuzz $name: ${seconds}s, $jobs processes"
  # -fork: several processes share the corpus; a finding stops the run.
  (cd "$build/findings" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/quorvalinth_fuzz_$name" -fork="$jobs" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@" \
    "$build/work/$name" "$build/seeds/$name") >"$log" 2>&1
  local rc=$?
  local executions
  executions=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  echo "   ${executions:-0} executions, exit $rc (log: $log)"
  if [ $rc -ne 0 ] || grep -qE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error:' "$log"; then
    echo "   FINDING in $name:"
    grep -E 'ERROR|runtime error|SUMMARY|settings text:|section:|Test unit written' "$log" | head -20
    failed=1
  fi
}

run_target settings_text 8192 -dict="$root/fuzz/settings_text.dict"
run_target section 96
exit $failed
