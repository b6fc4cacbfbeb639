# Sourced by the Windows test scripts: finds the 64-bit Wine loader and sets
# up a fresh, private Wine prefix that is removed again on exit.
#   KORVEL_WINE     the loader (found with dpkg, then on PATH, when unset)
#   WINEPREFIX      a new temporary folder, unless already set by the caller
if [ -z "${KORVEL_WINE:-}" ]; then
    KORVEL_WINE=$(dpkg -L wine64 2>/dev/null | grep '/wine64$' | head -n 1 || true)
    [ -n "$KORVEL_WINE" ] || KORVEL_WINE=$(command -v wine64 || command -v wine || true)
fi
if [ -z "$KORVEL_WINE" ] || [ ! -x "$KORVEL_WINE" ]; then
    echo "wine64 not found (Debian package wine64)" >&2
    exit 1
fi
export KORVEL_WINE
export WINEDEBUG=-all
if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/korvel-wine.XXXXXX")
    export WINEPREFIX
    korvel_wineserver="$(dirname "$KORVEL_WINE")/wineserver"
    # Stop this prefix's wineserver (it lingers a few seconds otherwise) and
    # remove the prefix.
    trap 'if [ -x "$korvel_wineserver" ]; then "$korvel_wineserver" -k 2>/dev/null || true; fi; rm -rf "$WINEPREFIX"' EXIT
    trap 'exit 130' INT TERM
    # Create the prefix now, so that its one-time messages stay out of the
    # test output.
    "$KORVEL_WINE" wineboot --init >/dev/null 2>&1 || true
fi

# Runs a Windows program under Wine and returns its exit status; its
# standard output comes through without carriage returns.
wine_run() {
    korvel_out=$(mktemp "${TMPDIR:-/tmp}/korvel-wine-out.XXXXXX")
    korvel_status=0
    "$KORVEL_WINE" "$@" >"$korvel_out" || korvel_status=$?
    tr -d '\r' <"$korvel_out"
    rm -f "$korvel_out"
    return "$korvel_status"
}
