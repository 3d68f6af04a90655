; The Windows installer of Quorvel (made by packaging/windows/make-installer.cmake).
; Defines from the command line: VERSION, OUTPUT, INSTALL_FILES and
; UNINSTALL_FILES (the lists of the install tree's files).
; Silent use: Quorvel-<version>-setup.exe /S [/D=C:\Pfad], Deinstallieren.exe /S.
; Over an installed older (or the same) version it upgrades in place: the old
; version's own uninstaller removes its files, start-menu entries and uninstall
; entry first, in the folder it was installed in.  Over a newer version it says
; so and stops (exit code 3), changing nothing.

; A 64-bit installer for the 64-bit program.
Target amd64-unicode
SetCompressor /SOLID lzma
; The files' times are those of the build; the installer leaves them out, so
; that the same files give the same installer.
SetDateSave off

!define PRODUCT "Quorvel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel"
!define UNINSTALLER "Deinstallieren.exe"
!define MENU_FOLDER "$SMPROGRAMS\Quorvel"

; Authenticode: with SIGN (authenticode-sign) the uninstaller is signed before
; it goes into the installer, a copy kept as SIGNED_UNINSTALLER, and the
; installer once it is written; makensis fails if either cannot be signed.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1" "${PRODUCT} deinstallieren" "${SIGNED_UNINSTALLER}"' = 0
  !finalize '"${SIGN}" "%1" "${PRODUCT} ${VERSION} Installation"' = 0
!endif

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTPUT}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"
!include "WordFunc.nsh"

; The last page says whether FTDI's driver for the lamp is installed (set by
; DriverCheck as the page opens).
Var FinishText

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE DriverCheck
!define MUI_FINISHPAGE_TEXT "$FinishText"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

Var InstalledVersion
Var InstalledDir

; For every user of the computer: the start-menu entries under ProgramData.
Function .onInit
  SetShellVarContext all
  ReadRegStr $InstalledVersion HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $InstalledDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $InstalledVersion "" done
  ; 0: the same version, 1: the installed one is newer, 2: this one is newer.
  ${VersionCompare} "$InstalledVersion" "${VERSION}" $0
  StrCmp $0 1 0 done
  MessageBox MB_OK|MB_ICONSTOP "Auf diesem Computer ist bereits Quorvel $InstalledVersion installiert, eine neuere Version als ${VERSION}.$\r$\nDie Installation wird abgebrochen; es wird nichts geändert." /SD IDOK
  SetErrorLevel 3
  Quit
done:
FunctionEnd

; Removes the installed version with its own uninstaller, which knows its
; files; run in place (_?=) so that it finishes before the new files come.
Function RemoveInstalledVersion
  StrCmp $InstalledVersion "" done
  IfFileExists "$InstalledDir\${UNINSTALLER}" 0 done
  DetailPrint "Entferne Quorvel $InstalledVersion"
  ExecWait '"$InstalledDir\${UNINSTALLER}" /S _?=$InstalledDir' $0
  StrCmp $0 0 +2
    Abort "Quorvel $InstalledVersion konnte nicht entfernt werden (Fehler $0)."
  Delete "$InstalledDir\${UNINSTALLER}"
  RMDir "$InstalledDir"
done:
FunctionEnd

; Whether the program will find FTDI's D2XX library ftd2xx.dll.  It loads it
; by name, and Windows looks in the program's folder, the 64-bit system folder
; (where FTDI's driver puts it) and the Windows folder, then on PATH, which is
; left out here: no driver puts it there.
Function DriverCheck
  StrCpy $FinishText "${PRODUCT} ${VERSION} wurde auf Ihrem Computer installiert.$\r$\n$\r$\n"
  IfFileExists "$INSTDIR\ftd2xx.dll" found
  IfFileExists "$SYSDIR\ftd2xx.dll" found
  IfFileExists "$WINDIR\ftd2xx.dll" found
  StrCpy $FinishText "$FinishText\
Der Treiber für die Lampe, der D2XX-Treiber von FTDI, ist nicht installiert. \
Sie erhalten ihn über Windows Update, wenn Sie die Lampe anschließen, \
oder auf der Website von FTDI:$\r$\nhttps://ftdichip.com/drivers/d2xx-drivers/$\r$\n$\r$\n\
Quorvel läuft auch ohne ihn, zeigt aber „keine Verbindung“, bis er installiert und Quorvel neu gestartet ist."
  Goto done
found:
  StrCpy $FinishText "$FinishText\
Der Treiber für die Lampe, der D2XX-Treiber von FTDI, ist installiert."
done:
  StrCpy $FinishText "$FinishText$\r$\n$\r$\nKlicken Sie auf „Fertigstellen“, um den Installationsassistenten zu schließen."
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Quorvel"
  Call RemoveInstalledVersion
!include "${INSTALL_FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateDirectory "${MENU_FOLDER}"
  CreateShortCut "${MENU_FOLDER}\Quorvel.lnk" "$INSTDIR\quorvel.exe"
  ; The guide, a web page that the default browser opens.
  CreateShortCut "${MENU_FOLDER}\Anleitung.lnk" "$INSTDIR\Anleitung.html"
  CreateShortCut "${MENU_FOLDER}\Quorvel deinstallieren.lnk" "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quorvel developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
!include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  Delete "${MENU_FOLDER}\Quorvel.lnk"
  Delete "${MENU_FOLDER}\Anleitung.lnk"
  Delete "${MENU_FOLDER}\Quorvel deinstallieren.lnk"
  RMDir "${MENU_FOLDER}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
