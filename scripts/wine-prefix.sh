# Sourced: make_wine_prefix / remove_wine_prefix give the Windows program and
# its tests a fresh Wine prefix in a temporary folder, fully brought up before
# anything runs in it.
wine_prefix_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

make_wine_prefix() {
  WINEPREFIX=$(mktemp -d /tmp/quorvalinth-wine.XXXXXX)
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine's own fonts only, as on a Windows with nothing installed: some of the
  # machine's fonts (colour emoji) crash Qt's Windows font engine under Wine.
  export FONTCONFIG_FILE="$wine_prefix_scripts/wine-fonts.conf"
  timeout 300 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; return 1; }
  # wineboot returns before the prefix's first start has settled: wait for the
  # server of that start to end.
  timeout 120 wineserver -w || { echo "the first Wine server did not end" >&2; return 1; }
  # One server for the whole run, so tests starting at the same moment do not
  # race to start their own; then a program run proves the prefix is usable.
  wineserver -p || { echo "no Wine server could be started" >&2; return 1; }
  local attempt
  for attempt in 1 2 3; do
    if timeout 120 wine cmd /c exit 0 >/dev/null 2>&1; then
      # A crash ends the process with a backtrace on standard error, instead
      # of a dialog that waits for a click that never comes.
      timeout 120 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >/dev/null 2>&1 && return 0
      echo "the crash dialog could not be turned off" >&2
      return 1
    fi
    sleep 1
  done
  echo "the new Wine prefix does not run programs" >&2
  return 1
}

remove_wine_prefix() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  [ -n "${WINEPREFIX:-}" ] && rm -rf "$WINEPREFIX"
  return 0
}
