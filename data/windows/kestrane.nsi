; Kestrane's installer for 64-bit Windows: one user, no administrator rights. It installs into the
; user's programs folder, adds a Start-menu entry, the drawing file types (HKCU), and an entry in
; Apps & features whose uninstaller removes all of it but the user's own data in %APPDATA%.
; Made by `make windows-installer`; the build passes VERSION, PROGRAM_DIR (Kestrane.exe,
; kestrane.pak, kestrane-pak.exe), SOURCE_DIR, OUTPUT and, when the SDK's loader is given, LOADER.
Unicode true
; The 64-bit stub: the default 32-bit one does not run where only 64-bit programs can.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "LogicLib.nsh"

!define PRODUCT "Kestrane"
!define PROG_ID "Kestrane.Drawing"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrane"
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\Kestrane"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "MIT License"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The drawing file types, each opened by Kestrane through its ProgID.
!macro associate extension
  WriteRegStr HKCU "Software\Classes\${extension}" "" "${PROG_ID}"
  WriteRegStr HKCU "Software\Classes\${extension}\OpenWithProgids" "${PROG_ID}" ""
!macroend
!macro dissociate extension
  ReadRegStr $0 HKCU "Software\Classes\${extension}" ""
  ${If} $0 == "${PROG_ID}"
    DeleteRegValue HKCU "Software\Classes\${extension}" ""
  ${EndIf}
  DeleteRegValue HKCU "Software\Classes\${extension}\OpenWithProgids" "${PROG_ID}"
  DeleteRegKey /ifempty HKCU "Software\Classes\${extension}\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "Software\Classes\${extension}"
!macroend

; The runtime's version under the keys Microsoft documents for detecting it, per machine (the
; 32-bit view) or per user; empty or 0.0.0.0 when it is missing.
Function RuntimeVersion
  SetRegView 32
  ReadRegStr $0 HKLM "SOFTWARE\${RUNTIME_CLIENT}" "pv"
  SetRegView 64
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

Section "Kestrane"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}/Kestrane.exe"
  File "${PROGRAM_DIR}/kestrane.pak"
  File "${PROGRAM_DIR}/kestrane-pak.exe"
  !ifdef LOADER
    File "/oname=WebView2Loader.dll" "${LOADER}"
  !endif
  File "/oname=LICENSE.txt" "${SOURCE_DIR}/LICENSE"
  File "/oname=LICENSE-application.txt" "${SOURCE_DIR}/web/LICENSE"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Kestrane.lnk" "$INSTDIR\Kestrane.exe" "" "$INSTDIR\Kestrane.exe" 0

  WriteRegStr HKCU "Software\Classes\${PROG_ID}" "" "Kestrane drawing"
  WriteRegStr HKCU "Software\Classes\${PROG_ID}\DefaultIcon" "" '"$INSTDIR\Kestrane.exe",0'
  WriteRegStr HKCU "Software\Classes\${PROG_ID}\shell\open\command" "" '"$INSTDIR\Kestrane.exe" "%1"'
  !insertmacro associate ".dwg"
  !insertmacro associate ".dxf"
  !insertmacro associate ".step"
  !insertmacro associate ".stp"
  !insertmacro associate ".stl"
  !insertmacro associate ".3mf"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\Kestrane.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; Explorer shows the new types' icons at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  Call RuntimeVersion
  ${If} $0 == ""
    MessageBox MB_OK|MB_ICONINFORMATION "Kestrane needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nGet the Evergreen Runtime from Microsoft at ${RUNTIME_URL} before you start Kestrane." /SD IDOK
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\Kestrane.exe"
  Delete "$INSTDIR\kestrane.pak"
  Delete "$INSTDIR\kestrane-pak.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\LICENSE-application.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Kestrane.lnk"

  !insertmacro dissociate ".dwg"
  !insertmacro dissociate ".dxf"
  !insertmacro dissociate ".step"
  !insertmacro dissociate ".stp"
  !insertmacro dissociate ".stl"
  !insertmacro dissociate ".3mf"
  DeleteRegKey HKCU "Software\Classes\${PROG_ID}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
