; Finding the Microsoft Edge WebView2 runtime, for the installer and its test. Needs LogicLib.nsh.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

; $0: the runtime's version, or "" when it is not installed. Its updater records the installed
; version as "pv", machine-wide (in the 32-bit view) or for this user; "0.0.0.0" is left behind
; when the runtime was removed.
Function webview2_version
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd
