# Makes the NSIS installer from a Windows build (run by the target
# quorvel_installer with cmake -P):
#   BUILD_DIR  the build, installed into STAGE_DIR first
#   SCRIPT     quorvel.nsi; MAKENSIS the compiler; VERSION; OUTPUT the installer
#   KEEP_STAGE when set, STAGE_DIR is taken as it is (scripts/windows makes
#              installers of other versions from a changed copy to test
#              upgrades)
#   SIGN       when set, authenticode-sign, which signs the programs of the
#              install tree, the uninstaller and the installer (its
#              certificate from the environment: QUORVEL_AUTHENTICODE_*); a
#              copy of the signed uninstaller is kept beside STAGE_DIR, as
#              Deinstallieren.exe, to be checked
# The files of the install tree are listed for the installer one by one, so
# that the uninstaller removes exactly those and never anything else a user
# put into the program folder.

function(sign_program name description)
  execute_process(COMMAND ${SIGN} ${STAGE_DIR}/${name} ${description} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Signing ${name} failed")
  endif()
endfunction()

if(NOT KEEP_STAGE)
  file(REMOVE_RECURSE ${STAGE_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE_DIR}
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Installing into ${STAGE_DIR} failed")
  endif()
  # Signed before they go into the installer, so that the installed programs
  # and the portable zip made from this tree carry the signatures.
  if(SIGN)
    sign_program(quorvel.exe "Quorvel")
    sign_program(quorvel-lamp.exe "Quorvel-Lampe")
  endif()
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE_DIR} ${STAGE_DIR}/*)
list(SORT files)
set(install_lines "")
set(uninstall_lines "")
set(folders "")
set(current_folder "-")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  string(REPLACE "/" "\\" windows_file "${file}")
  if(NOT folder STREQUAL current_folder)
    string(REPLACE "/" "\\" windows_folder "${folder}")
    if(folder STREQUAL "")
      string(APPEND install_lines "  SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install_lines "  SetOutPath \"$INSTDIR\\${windows_folder}\"\n")
      list(APPEND folders "${folder}")
    endif()
    set(current_folder "${folder}")
  endif()
  string(APPEND install_lines "  File \"${STAGE_DIR}/${file}\"\n")
  string(APPEND uninstall_lines "  Delete \"$INSTDIR\\${windows_file}\"\n")
endforeach()
# Folders deepest first, each only if empty.
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  string(REPLACE "/" "\\" windows_folder "${folder}")
  string(APPEND uninstall_lines "  RMDir \"$INSTDIR\\${windows_folder}\"\n")
endforeach()

get_filename_component(list_dir ${STAGE_DIR} DIRECTORY)
file(WRITE ${list_dir}/install-files.nsh "${install_lines}")
file(WRITE ${list_dir}/uninstall-files.nsh "${uninstall_lines}")
set(sign_defines "")
file(REMOVE ${list_dir}/Deinstallieren.exe)
if(SIGN)
  set(sign_defines -DSIGN=${SIGN} -DSIGNED_UNINSTALLER=${list_dir}/Deinstallieren.exe)
endif()

execute_process(
  COMMAND ${MAKENSIS} -V2 -NOCD -INPUTCHARSET UTF8
    -DVERSION=${VERSION}
    -DOUTPUT=${OUTPUT}
    -DINSTALL_FILES=${list_dir}/install-files.nsh
    -DUNINSTALL_FILES=${list_dir}/uninstall-files.nsh
    ${sign_defines}
    ${SCRIPT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "makensis failed")
endif()
