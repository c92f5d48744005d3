#!/usr/bin/env bash
# The installer's search for the WebView2 runtime (data/windows/webview2.nsh, built alone into
# PROBE.EXE) against each way the runtime's updater leaves its version in the registry: per machine
# in the 32-bit view, per user, both, and "0.0.0.0" for a runtime that was removed.
# Usage: check_webview2.sh PROBE.EXE
set -euo pipefail
probe=$1

source "$(dirname "$0")/wine_prefix.sh"

client='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
machine_key="HKLM\\SOFTWARE\\WOW6432Node\\$client"
user_key="HKCU\\Software\\$client"
mkdir -p "$work/probe"
cp "$probe" "$work/probe/webview2_probe.exe"

# machine pv | user pv | version found ("-" for no value)
cases=(
  "- | - | "
  "- | 0.0.0.0 | "
  "0.0.0.0 | 0.0.0.0 | "
  "- | 120.0.2210.91 | 120.0.2210.91"
  "121.0.2277.83 | - | 121.0.2277.83"
  "121.0.2277.83 | 120.0.2210.91 | 121.0.2277.83"
  "0.0.0.0 | 122.0.2365.52 | 122.0.2365.52"
  "123.0.2420.65 | 0.0.0.0 | 123.0.2420.65"
)
for case in "${cases[@]}"; do
  IFS='|' read -r machine user expected <<<"$case"
  machine=$(echo $machine) user=$(echo $user) expected=$(echo $expected)
  "$wine" reg delete "$machine_key" /f >/dev/null 2>&1 || true
  "$wine" reg delete "$user_key" /f >/dev/null 2>&1 || true
  [ "$machine" = - ] || "$wine" reg add "$machine_key" /v pv /d "$machine" /f >/dev/null
  [ "$user" = - ] || "$wine" reg add "$user_key" /v pv /d "$user" /f >/dev/null
  rm -f "$work/probe/webview2-version.txt"
  "$wine" "$work/probe/webview2_probe.exe" || fail "the probe ended with status $?"
  if [ -f "$work/probe/webview2-version.txt" ]; then
    expect_equal "machine $machine, user $user" "$(cat "$work/probe/webview2-version.txt")" "$expected"
  else
    fail "machine $machine, user $user: the probe wrote no answer"
  fi
done

finish "the WebView2 runtime is found as its registry entries say"
