# Sourced by the installer's tests: a throw-away Wine prefix of the test's own (removed with its
# wineserver when the test ends), and the failure count the test ends with.
wine_dir=/usr/lib/wine
[ -x "$wine_dir/wine64" ] || wine_dir=$(dirname "$(command -v wine64 || command -v wine)")
wine="$wine_dir/wine64"
work=$(mktemp -d /tmp/kestrane-installer-test.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
# No desktop entries or file types of the Linux desktop are made from what the installer registers.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A display of its own too: a second prefix on the tests' display would take over what that
# prefix's desktop holds there (the clipboard, the tray) and slow every later test program down.
# Xvfb picks a free display number and writes it.
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$work/display" 2>/dev/null &
xvfb_pid=$!
trap '"$wine_dir/wineserver" -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/display")"
"$wine" wineboot -i >/dev/null 2>&1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_equal() {  # what got expected
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}


# Ends the test: status 1 after any failure.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$1"
}
