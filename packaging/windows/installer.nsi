; The Windows installer: installs for the current user only (no administrator rights), adds a
; Start-menu entry and an uninstaller that removes everything it installed.
; makensis -DVERSION=x.y.z -DPROGRAM=<dropvane.exe> -DICON=<dropvane.ico> -DOUTFILE=<setup.exe> installer.nsi
Unicode true
!include LogicLib.nsh
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dropvane"
; The program writes its value here when the user lets it start with the session.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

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
  ; The rule that lets phones through Windows Firewall needs administrator rights to remove.
  ; They go to the system's own netsh, never to a file of this folder, which the user's
  ; programs can write. Where the user does not give them, a message says how to remove it.
  ExecWait '"$INSTDIR\dropvane.exe" --has-firewall-rule' $0
  ${If} $0 == 0
    ${IfNot} ${Silent}
      ExecShellWait "runas" "$SYSDIR\netsh.exe" 'advfirewall firewall delete rule name=all dir=in program="$INSTDIR\dropvane.exe"' SW_HIDE
      ExecWait '"$INSTDIR\dropvane.exe" --has-firewall-rule' $0
    ${EndIf}
    ${If} $0 == 0
      MessageBox MB_OK|MB_ICONINFORMATION "Quy tắc tường lửa của Dropvane vẫn còn. Để xoá: mở Tường lửa Windows Defender, Cài đặt nâng cao, Quy tắc vào, rồi xoá quy tắc $\"Dropvane$\" (cần quyền quản trị).$\r$\n$\r$\nDropvane's firewall rule is still there. To remove it: open Windows Defender Firewall, Advanced settings, Inbound Rules, and delete the rule $\"Dropvane$\" (needs administrator rights)." /SD IDOK
    ${EndIf}
  ${EndIf}
  Delete "$SMPROGRAMS\Dropvane.lnk"
  Delete "$INSTDIR\dropvane.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "Dropvane"
SectionEnd
