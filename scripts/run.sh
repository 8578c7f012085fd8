#!/usr/bin/env bash
# Installs what is missing, builds the program and starts the settings window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native --target Quorvalinth.UI -j "$(nproc)"

program=build/native/src/app/Quorvalinth.UI
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<MESSAGE
Built $program, but there is no display to show its window on
(neither DISPLAY nor WAYLAND_DISPLAY is set).

Run it from a desktop session:
    $program
or on a virtual X server, for instance:
    xvfb-run -a $program
MESSAGE
  exit 1
fi

exec "$program" "$@"
