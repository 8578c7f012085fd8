# Sourced: make_wine_prefix / remove_wine_prefix give the Windows tests a fresh
# Wine prefix in a temporary folder.
make_wine_prefix() {
  WINEPREFIX=$(mktemp -d /tmp/quorvalinth-wine.XXXXXX)
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  timeout 300 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; return 1; }
  timeout 120 wineserver -w
  return 0
}

remove_wine_prefix() {
  wineserver -k 2>/dev/null
  [ -n "${WINEPREFIX:-}" ] && rm -rf "$WINEPREFIX"
  return 0
}
