# Sourced by the installer's tests: a throw-away Wine prefix of the test's own (removed with its
# wineserver when the test ends), and the failure count the test ends with.
wine_dir=/usr/lib/wine
[ -x "$wine_dir/wine64" ] || wine_dir=$(dirname "$(command -v wine64 || command -v wine)")
wine="$wine_dir/wine64"
work=$(mktemp -d /tmp/kestrane-installer-test.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
# No desktop entries or file types of the Linux desktop are made from what the installer registers.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
trap '"$wine_dir/wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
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
