#!/usr/bin/env bash
# The installer under Wine, in a throw-away prefix: a silent install puts every file and registry
# entry in place, the installed kestrane-pak.exe lists the installed package, the .dxf type's
# command opens Kestrane.exe with the file, and a silent uninstall leaves nothing of ours behind.
# Usage: installer_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
installer=$(ls "$build"/Kestrane-*-setup.exe | head -n 1)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=$(dirname "$wine")/wineserver
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Under scripts/run-tests-windows the run's own throw-away prefix (a second prefix on the same
# display would slow every later test program down); alone, a prefix of the test's own.
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX
  WINEPREFIX=$(mktemp -d /tmp/kestrane-installer.XXXXXX)
  trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  "$wine" wineboot -i >/dev/null 2>&1
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
win() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }
# One registry value: the data after its type column.
value() {
  local which=(/ve)
  [ -n "${2:-}" ] && which=(/v "$2")
  win reg query "$1" "${which[@]}" | sed -n 's/^ *[^ ].*REG_[A-Z_]* *//p' | head -n 1
}

"$wine" "$installer" /S || fail "the silent install failed"
local_app_data=$(win cmd /c echo %LOCALAPPDATA%)
app_data=$(win cmd /c echo %APPDATA%)
install_dir=$(win winepath -u "$local_app_data\\Programs\\Kestrane")
for file in Kestrane.exe kestrane.pak kestrane-pak.exe LICENSE.txt LICENSE-application.txt Uninstall.exe; do
  [ -f "$install_dir/$file" ] || fail "$file is not installed"
done
[ ! -e "$install_dir/WebView2Loader.dll" ] || fail "no loader was given to the build"
cmp -s "$build/kestrane.pak" "$install_dir/kestrane.pak" || fail "the package differs"
start_menu=$(win winepath -u "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\Kestrane.lnk")
[ -f "$start_menu" ] || fail "no Start-menu entry"

classes='HKCU\Software\Classes'
for extension in .dwg .dxf .step .stp .stl .3mf; do
  [ "$(value "$classes\\$extension")" = Kestrane.Drawing ] || fail "$extension is not Kestrane's"
done
command=$(value "$classes\\Kestrane.Drawing\\shell\\open\\command")
windows_dir="$local_app_data\\Programs\\Kestrane"
[ "$command" = "\"$windows_dir\\Kestrane.exe\" \"%1\"" ] || fail "the open command is $command"
[ "$(value "$classes\\Kestrane.Drawing\\DefaultIcon")" = "\"$windows_dir\\Kestrane.exe\",0" ] ||
  fail "the type has no icon"
uninstall='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrane'
[ "$(value "$uninstall" DisplayName)" = Kestrane ] || fail "no entry in Apps & features"
[ "$(value "$uninstall" UninstallString)" = "\"$windows_dir\\Uninstall.exe\"" ] ||
  fail "the entry names no uninstaller"

listing=$(win "$install_dir/kestrane-pak.exe" list "$windows_dir\\kestrane.pak")
grep -q '/desktop/index.html' <<<"$listing" || fail "kestrane-pak.exe does not list the package"

# The .dxf type's command, as Explorer runs it for a double-click (Wine does not merge HKCU's
# classes into HKEY_CLASSES_ROOT, so the command is taken from where the installer wrote it). The
# test loader beside the installed program records the page it opens on.
drawing_dir=$(mktemp -d "$WINEPREFIX/drive_c/drawing.XXXXXX")
printf '0\nEOF\n' >"$drawing_dir/plan.dxf"
drawing=$(win winepath -w "$drawing_dir/plan.dxf")
cp "$build/tests/windows/platform/WebView2Loader.dll" "$install_dir/"
record="$drawing_dir/record.txt"
export KESTRANE_FAKE_WEBVIEW2_RECORD
KESTRANE_FAKE_WEBVIEW2_RECORD=$(win winepath -w "$record")
eval "set -- ${command//\\/\\\\}"
"$wine" "$1" "${2//%1/$drawing}" >/dev/null 2>&1 &
for _ in $(seq 100); do
  grep -q 'navigate=.*/app/?open=desktop' "$record" 2>/dev/null && break
  sleep 0.3
done
grep -q 'navigate=.*/app/?open=desktop' "$record" 2>/dev/null || fail "the drawing did not open in Kestrane"
win taskkill /f /im Kestrane.exe >/dev/null || true
wait || true
rm -f "$install_dir/WebView2Loader.dll"

"$wine" "$install_dir/Uninstall.exe" /S || fail "the silent uninstall failed"
# The uninstaller runs from a copy of itself and ends on its own.
for _ in $(seq 100); do
  [ -e "$install_dir" ] || break
  sleep 0.3
done
[ ! -e "$install_dir" ] || fail "the program's folder is left: $(ls "$install_dir")"
[ ! -e "$start_menu" ] || fail "the Start-menu entry is left"
for key in "$classes\\Kestrane.Drawing" "$uninstall" "$classes\\.dxf"; do
  if win reg query "$key" >/dev/null 2>&1; then fail "$key is left"; fi
done
rm -rf "$drawing_dir"
echo "installed, opened a drawing, and uninstalled without a trace"
