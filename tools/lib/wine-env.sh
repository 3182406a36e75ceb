# wine-env.sh — sourced by every script that starts the kit's Wine: the one place for how the
# kit runs Wine and its display. POSIX sh, so the generated test runner can source it too.
#   WINEDEBUG: quiet, but still name a missing DLL (else a program ends silently with 53); a
#              user's own setting wins, for debugging.
#   WINEDLLOVERRIDES: never offer to install Mono or Gecko (a dialog no test would answer).
#   KIT_XVFB_SCREEN: the screen every virtual display gets (the dialogs and screenshots fit).
KIT_XVFB_SCREEN="-screen 0 1280x1024x24"
KIT_WINEDEBUG="-all,err+module"
KIT_WINEDLLOVERRIDES="mscoree,mshtml="

# kit_wine_env PREFIX — the environment for running programs in the Wine prefix PREFIX. The
# prefix is always the one given: a WINEPREFIX of the user's never redirects the kit's runs.
kit_wine_env() {
  export WINEPREFIX="$1"
  export WINEDEBUG="${WINEDEBUG:-$KIT_WINEDEBUG}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-$KIT_WINEDLLOVERRIDES}"
}

# kit_run_xvfb COMMAND... — runs a command under a virtual display of its own
kit_run_xvfb() { xvfb-run -a -s "$KIT_XVFB_SCREEN" "$@"; }
