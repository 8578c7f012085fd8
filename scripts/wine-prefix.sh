# Sourced: make_wine_prefix / remove_wine_prefix give the Windows tests a fresh
# Wine prefix in a temporary folder, fully brought up before any test runs.
make_wine_prefix() {
  WINEPREFIX=$(mktemp -d /tmp/quorvalinth-wine.XXXXXX)
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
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
      return 0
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
