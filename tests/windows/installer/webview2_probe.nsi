; The installer's search for the WebView2 runtime, alone: writes the version it finds ("" for
; none) to webview2-version.txt beside itself. Built with -DWEBVIEW2_NSH=… -DOUTFILE=….
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "${OUTFILE}"

!include LogicLib.nsh
!include "${WEBVIEW2_NSH}"

Section
  Call webview2_version
  FileOpen $1 "$EXEDIR\webview2-version.txt" w
  FileWrite $1 "$0"
  FileClose $1
SectionEnd
