# Wine for the Windows test programs (source it after common.sh): a private
# prefix under the build directory, no debug output, no desktop integration,
# and one persistent wineserver for the whole run (without it every program
# start waits for a server to come up and go down again).
#   wine_start BUILD_DIR    sets the environment, creates the prefix, starts
#                           the server; wine_stop ends it (also on exit).
#   wine_run PROGRAM ARGS   runs a Windows program with the chosen loader.
# IDCHAR_WINE picks the loader: wine (the default, as 32-bit programs need)
# or /usr/lib/wine/wine64, which runs 64-bit programs without 32-bit Wine.
IDCHAR_WINE="${IDCHAR_WINE:-wine}"

wine_run() { "$IDCHAR_WINE" "$@"; }

wine_start() {
  export WINEPREFIX="$1/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
  mkdir -p "$WINEPREFIX"
  wineserver -p
  trap wine_stop EXIT
  # The first program start sets the prefix up (a few seconds, once).
  wine_run cmd /c exit >/dev/null 2>&1 || true
}

wine_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null || true
  fi
}
