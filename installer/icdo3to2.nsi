; The Windows setup program of icdo3to2: both programs, the README and the
; licence, a Start-menu entry for the window, conversion settings files (.cvt)
; opening in the window with its icon, and an uninstaller listed among
; Windows' installed programs.
;
;   setup.exe               for the current user, without administrator
;                           rights, into %LOCALAPPDATA%\Programs\icdo3to2
;   setup.exe /ALLUSERS     for everyone, run as administrator, into
;                           %ProgramFiles%\icdo3to2
;   /S                      silently (for IT departments); /D=FOLDER, last,
;                           installs into FOLDER instead
;   Uninstall.exe [/S]      removes what setup installed (it knows for whom)
;
; Made by the build (cmake/Packaging.cmake) with
;   makensis -DVERSION=<x.y.z> -DSTAGE=<folder of the installed files>
;            -DICON=<icon> -DOUTFILE=<setup program> icdo3to2.nsi
; A 64-bit program, like the ones it installs.

Unicode true
Target amd64-unicode
ManifestDPIAware true
; Nothing asks for administrator rights; /ALLUSERS needs them and says so.
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define TITLE "ICD-O-3 to ICD-O-2 File Conversion"
!define PUBLISHER "The icdo3to2 authors"
!define SHORTCUT "$SMPROGRAMS\${TITLE}.lnk"
!define CLASSES "Software\Classes"
!define PROGID "icdo3to2.Settings"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\icdo3to2"
!define ELEVATION_REQUIRED 740

Name "${TITLE}"
OutFile "${OUTFILE}"
BrandingText "icdo3to2 ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "icdo3to2"
VIAddVersionKey "FileDescription" "Setup of ${TITLE}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}. MIT License."

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\icdo3to2-gui.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${TITLE}"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; "1" when installing (or uninstalling) for all users.
Var AllUsers

; Reads /ALLUSERS from the command line; for all users, stops unless the
; program runs with administrator rights, and sets the shell folders and
; SHCTX (HKLM or HKCU) for the chosen users.
; UN is "" in the setup program and "un." in the uninstaller.
!macro ChooseUsers UN
  StrCpy $AllUsers 0
  ${${UN}GetParameters} $0
  ClearErrors
  ${${UN}GetOptions} $0 "/ALLUSERS" $1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${EndIf}
  ${If} $AllUsers == 1
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "/ALLUSERS installs for everyone and needs administrator rights: run it as administrator." /SD IDOK
      SetErrorLevel ${ELEVATION_REQUIRED}
      Quit
    ${EndIf}
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
!macroend

Function .onInit
  !insertmacro ChooseUsers ""
  ; /D=FOLDER has set the folder already.
  ${If} $INSTDIR == ""
    ${If} $AllUsers == 1
      StrCpy $INSTDIR "$PROGRAMFILES64\icdo3to2"
    ${Else}
      ; The user's own programs folder (FOLDERID_UserProgramFiles).
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\icdo3to2"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "icdo3to2"
  SetOutPath "$INSTDIR"
  File "${STAGE}/icdo3to2.exe"
  File "${STAGE}/icdo3to2-gui.exe"
  File "${STAGE}/README.md"
  File "${STAGE}/LICENSE"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortCut "${SHORTCUT}" "$INSTDIR\icdo3to2-gui.exe" "" "$INSTDIR\icdo3to2-gui.exe" 0

  ; Conversion settings files open in the window and show its icon.
  WriteRegStr SHCTX "${CLASSES}\.cvt" "" "${PROGID}"
  WriteRegStr SHCTX "${CLASSES}\.cvt\OpenWithProgids" "${PROGID}" ""
  WriteRegStr SHCTX "${CLASSES}\${PROGID}" "" "Conversion Settings"
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\DefaultIcon" "" '"$INSTDIR\icdo3to2-gui.exe",0'
  WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\icdo3to2-gui.exe" "%1"'

  ; Windows' list of installed programs.
  ${If} $AllUsers == 1
    StrCpy $0 '"$INSTDIR\Uninstall.exe" /ALLUSERS'
  ${Else}
    StrCpy $0 '"$INSTDIR\Uninstall.exe"'
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\icdo3to2-gui.exe",0'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" "$0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" "$0 /S"
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $1

  ; Explorer shows the new file type and icon at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Function un.onInit
  !insertmacro ChooseUsers "un."
FunctionEnd

Section "Uninstall"
  ; Only what setup put there: files the user saved in the folder stay, and
  ; so does the folder then.
  Delete "$INSTDIR\icdo3to2.exe"
  Delete "$INSTDIR\icdo3to2-gui.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  Delete "${SHORTCUT}"

  ; The .cvt type, unless another program has taken it over since.
  ReadRegStr $0 SHCTX "${CLASSES}\.cvt" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue SHCTX "${CLASSES}\.cvt" ""
  ${EndIf}
  DeleteRegValue SHCTX "${CLASSES}\.cvt\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty SHCTX "${CLASSES}\.cvt\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "${CLASSES}\.cvt"
  DeleteRegKey SHCTX "${CLASSES}\${PROGID}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"

  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
