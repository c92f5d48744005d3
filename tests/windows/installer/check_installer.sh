#!/usr/bin/env bash
# The Windows installer under Wine, in a throw-away prefix of its own: a silent install puts every
# file, the Start-menu entry and every registry entry in place; the installed kestrane-pak lists the
# installed package; opening a .dxf starts the installed Kestrane.exe with the file; neither a silent
# install nor a silent uninstall goes on while Kestrane runs; a silent uninstall leaves nothing of
# ours behind but keeps the user's data and another program's file type. Kestrane.exe runs with the
# tests' WebView2 loader beside it (Wine has no WebView2 runtime), which records the page's
# navigations. It shares the fixed ports and the display with the other program tests.
# Usage: check_installer.sh SETUP.EXE BUILD_DIR SOURCE_DIR KESTRANE.EXE TEST_LOADER.DLL
# (KESTRANE.EXE: the program as the installer takes it, compared with the installed one).
set -euo pipefail
setup=$1 build=$2 source=$3 built_program=$4 test_loader=$5

source "$(dirname "$0")/wine_prefix.sh"

# One value's data from `reg query` ("" names the default value); fails when it is missing.
reg_value() {
  local key=$1 name=$2 out
  if [ -z "$name" ]; then
    out=$("$wine" reg query "$key" /ve 2>/dev/null) || return 1
    name='(Default)'
  else
    out=$("$wine" reg query "$key" /v "$name" 2>/dev/null) || return 1
  fi
  printf '%s\n' "$out" | tr -d '\r' | awk -v name="$name" '
    { line = $0; sub(/^ +/, "", line) }
    index(line, name " ") == 1 {
      rest = substr(line, length(name) + 1); sub(/^ +REG_[A-Z_]+ */, "", rest); print rest; found = 1 }
    END { exit !found }'
}
expect_reg() {  # key name expected
  local got
  if ! got=$(reg_value "$1" "$2"); then
    fail "$1 [$2] is missing"
  else
    expect_equal "$1 [$2]" "$got" "$3"
  fi
}
expect_no_key() {
  if "$wine" reg query "$1" >/dev/null 2>&1; then fail "$1 is still there"; fi
}
windows_folder() { "$wine" cmd /c echo "%$1%" | tr -d '\r'; }
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }

# Kestrane.exe started by the Windows command given, until stop_kestrane; wait_for_page waits
# until the page navigates to a URL that matches.
record="$work/webview2-record.txt"
KESTRANE_FAKE_WEBVIEW2_RECORD=$("$wine" winepath -w "$record" 2>/dev/null | tr -d '\r')
export KESTRANE_FAKE_WEBVIEW2_RECORD
kestrane_pid=
start_kestrane() {
  rm -f "$record"
  "$wine" "$@" >/dev/null 2>&1 &
  kestrane_pid=$!
}
wait_for_page() {
  for _ in $(seq 600); do
    grep -q "^navigate=.*$1" "$record" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
stop_kestrane() {
  "$wine" taskkill /f /im Kestrane.exe >/dev/null 2>&1 || true
  wait "$kestrane_pid" || true
}

local_app_data=$(windows_folder LOCALAPPDATA)
app_data=$(windows_folder APPDATA)
instdir="$local_app_data\\Programs\\Kestrane"
instdir_unix=$(unix_path "$instdir")
start_menu_unix=$(unix_path "$app_data\\Microsoft\\Windows\\Start Menu\\Programs")
data_unix=$(unix_path "$app_data\\Kestrane")
classes='HKCU\Software\Classes'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrane'
types=(dwg dxf step stp stl 3mf)

# A file of the user's in Kestrane's per-user folder, and a type that another program holds already.
mkdir -p "$data_unix"
echo 'kept' >"$data_unix/user-file.txt"
"$wine" reg add "$classes\\.stl" /ve /d Other.Model /f >/dev/null

# While Kestrane runs (here a copy outside the programs folder), a silent install gives up before
# it writes anything.
mkdir -p "$work/running"
cp "$built_program" "$work/running/Kestrane.exe"
cp "$build/kestrane.pak" "$work/running/"
cp "$test_loader" "$work/running/WebView2Loader.dll"
start_kestrane "$work/running/Kestrane.exe"
wait_for_page / || fail "Kestrane did not start"
status=0
timeout 120 "$wine" "$setup" /S || status=$?
[ "$status" -ne 0 ] || fail "the silent install went on while Kestrane was running"
[ ! -e "$instdir_unix" ] || fail "the install refused while Kestrane was running wrote $instdir"
stop_kestrane

# The prefix has no WebView2 runtime: the silent install must go on without waiting for anyone.
timeout 120 "$wine" "$setup" /S || fail "the silent install ended with status $?"
"$wine_dir/wineserver" -w

# The files.
for file in Kestrane.exe kestrane.pak kestrane-pak.exe LICENSE.txt LICENSE-application.txt Uninstall.exe; do
  [ -f "$instdir_unix/$file" ] || fail "$instdir\\$file is missing"
done
[ ! -e "$instdir_unix/WebView2Loader.dll" ] || fail "WebView2Loader.dll is installed, but the build was given none"
cmp -s "$instdir_unix/Kestrane.exe" "$built_program" || fail "the installed Kestrane.exe is not the built one"
cmp -s "$instdir_unix/kestrane.pak" "$build/kestrane.pak" || fail "the installed package is not the built one"
cmp -s "$instdir_unix/LICENSE.txt" "$source/LICENSE" || fail "LICENSE.txt is not the program's licence"
cmp -s "$instdir_unix/LICENSE-application.txt" "$source/web/LICENSE" ||
  fail "LICENSE-application.txt is not the bundled application's licence"
shortcut="$start_menu_unix/Kestrane.lnk"
if [ ! -f "$shortcut" ]; then
  fail "the Start-menu entry is missing"
elif ! strings -a "$shortcut" | grep -qiF 'Programs\Kestrane\Kestrane.exe'; then
  fail "the Start-menu entry does not start the installed Kestrane.exe"
fi

# The installed tool reads the installed package as the built one does.
listed=$(cd "$instdir_unix" && "$wine" ./kestrane-pak.exe list kestrane.pak | tr -d '\r') ||
  fail "the installed kestrane-pak.exe cannot list the installed package"
expected_listing=$(cd "$build" && "$wine" ./kestrane-pak.exe list kestrane.pak | tr -d '\r')
[ -n "$expected_listing" ] && expect_equal "kestrane-pak.exe list" "$listed" "$expected_listing"
grep -qF '/desktop/index.html' <<<"$listed" || fail "the listing has no /desktop/index.html: $listed"

# Apps & features.
program="$instdir\\Kestrane.exe"
expect_reg "$uninstall_key" DisplayName Kestrane
expect_reg "$uninstall_key" DisplayVersion "$(sed -n 's/^project(Kestrane VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")"
expect_reg "$uninstall_key" Publisher "The Kestrane developers"
expect_reg "$uninstall_key" DisplayIcon "\"$program\",0"
expect_reg "$uninstall_key" UninstallString "\"$instdir\\Uninstall.exe\""
expect_reg "$uninstall_key" QuietUninstallString "\"$instdir\\Uninstall.exe\" /S"
expect_reg "$uninstall_key" InstallLocation "$instdir"
expect_reg "$uninstall_key" NoModify 0x1
expect_reg "$uninstall_key" NoRepair 0x1
size=$(reg_value "$uninstall_key" EstimatedSize) || fail "EstimatedSize is missing"
# In KiB: at least the programs and the package.
floor=$(( ($(stat -c %s "$build/kestrane.pak") + $(stat -c %s "$instdir_unix/kestrane-pak.exe") +
  $(stat -c %s "$instdir_unix/Kestrane.exe")) / 1024 ))
[ $((${size:-0})) -ge "$floor" ] || fail "EstimatedSize $size KiB is below the files' $floor KiB"

# The file types.
progid="$classes\\Kestrane.Drawing"
expect_reg "$progid\\DefaultIcon" "" "\"$program\",0"
expect_reg "$progid\\shell\\open\\command" "" "\"$program\" \"%1\""
for type in "${types[@]}"; do
  expect_reg "$classes\\.$type\\OpenWithProgids" Kestrane.Drawing ""
  expect_reg "$classes\\Applications\\Kestrane.exe\\SupportedTypes" ".$type" ""
  if [ "$type" = stl ]; then
    expect_reg "$classes\\.stl" "" Other.Model
  else
    expect_reg "$classes\\.$type" "" Kestrane.Drawing
  fi
done

# Opening a drawing as Explorer does (ShellExecuteEx, through `start`) starts the installed program
# with the drawing, even with a space in its path: its page opens on the viewer of a drawing handed
# over by the desktop. Windows reads HKCR as HKCU\Software\Classes over HKLM\Software\Classes;
# Wine's HKCR is the machine's classes alone, so the installer's classes are copied there for the
# opening and removed again.
for key in Kestrane.Drawing .dxf; do
  "$wine" reg copy "$classes\\$key" "HKLM\\Software\\Classes\\$key" /s /f >/dev/null ||
    fail "could not copy $key to the machine's classes"
done
cp "$test_loader" "$instdir_unix/WebView2Loader.dll"
drawing="$(windows_folder USERPROFILE)\\plan one.dxf"
printf '0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n' >"$(unix_path "$drawing")"
start_kestrane cmd /c start "" "$drawing"
wait_for_page '/app/?open=desktop$' || fail "opening $drawing did not open it in $program"
for key in Kestrane.Drawing .dxf; do
  "$wine" reg delete "HKLM\\Software\\Classes\\$key" /f >/dev/null
done

# While the installed Kestrane runs, the uninstaller (here run in place, so that its status is the
# outcome's) removes nothing.
status=0
timeout 120 "$wine" "$instdir_unix/Uninstall.exe" /S "_?=$instdir" || status=$?
[ "$status" -ne 0 ] || fail "the silent uninstall went on while Kestrane was running"
[ -f "$instdir_unix/kestrane.pak" ] || fail "the uninstall refused while Kestrane was running removed files"
stop_kestrane
rm -f "$instdir_unix/WebView2Loader.dll"

# The uninstall command of Apps & features, run silently. The uninstaller goes on from a copy of
# itself in the temporary folder, so the prefix's processes are waited for.
quiet=$(reg_value "$uninstall_key" QuietUninstallString) || quiet=
uninstaller=${quiet%\" /S}
uninstaller=${uninstaller#\"}
timeout 120 "$wine" "$(unix_path "$uninstaller")" /S || fail "the silent uninstall ended with status $?"
"$wine_dir/wineserver" -w

[ ! -e "$instdir_unix" ] || fail "the program's folder is still there: $(ls -A "$instdir_unix" | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
expect_no_key "$uninstall_key"
expect_no_key "$progid"
expect_no_key "$classes\\Applications\\Kestrane.exe"
for type in "${types[@]}"; do
  if [ "$type" = stl ]; then
    expect_reg "$classes\\.stl" "" Other.Model
    expect_no_key "$classes\\.stl\\OpenWithProgids"
  else
    expect_no_key "$classes\\.$type"
  fi
done
[ -f "$data_unix/user-file.txt" ] || fail "the user's data in %APPDATA%\\Kestrane was removed"

finish "the installer's install, file types and uninstall are as expected"
