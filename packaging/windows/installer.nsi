; The Windows installer: installs for the current user only (no administrator rights), adds a
; Start-menu entry and an uninstaller that removes everything it installed.
; makensis -DVERSION=x.y.z -DPROGRAM=<dropvane.exe> -DICON=<dropvane.ico> -DOUTFILE=<setup.exe> installer.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dropvane"

Name "Dropvane"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Dropvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Dropvane"
VIAddVersionKey "FileDescription" "Dropvane Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The Dropvane developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=dropvane.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Dropvane.lnk" "$INSTDIR\dropvane.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Dropvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dropvane.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The data folder (settings, received files' folder choice, the web view's profile) is the
; user's and stays.
Section "Uninstall"
  SetShellVarContext current
  ; The rule that lets phones through Windows Firewall needs administrator rights to remove:
  ; an uninstaller run without them leaves it (it names a program that is gone).
  ExecWait '"$INSTDIR\dropvane.exe" --remove-firewall-rule'
  Delete "$SMPROGRAMS\Dropvane.lnk"
  Delete "$INSTDIR\dropvane.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
