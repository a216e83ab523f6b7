# Packages of the installed files, one setup for every generator:
#   cpack -G DEB   icdo3to2_<version>_amd64.deb (Debian and Ubuntu)
#   cpack -G ZIP   icdo3to2-<version>-win64.zip (the Windows build): one folder
#                  with icdo3to2.exe, icdo3to2-gui.exe, the README and the
#                  licence
# run in the build folder after building. What goes in is what the install()
# rules of the folders name; this file adds the documents and the samples.
# The Windows build also makes its setup program, below.

if(WIN32)
  # Beside the program, where a Windows user looks for them.
  install(FILES README.md LICENSE DESTINATION .)
else()
  # Documents and samples, next to the programs' other shared files.
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES samples/sample.txt samples/sample.cvt
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

set(CPACK_PACKAGE_NAME icdo3to2)
set(CPACK_PACKAGE_VENDOR "The icdo3to2 authors")
set(CPACK_PACKAGE_CONTACT "The icdo3to2 authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert the tumour codes of cancer-registry record files from ICD-O-3 to ICD-O-2")
set(CPACK_PACKAGE_DESCRIPTION
    "icdo3to2 converts the tumour codes (site, histology, behaviour) of files of\n"
    "fixed-length records from ICD-O-3 to ICD-O-2, writing the ICD-O-2 histology,\n"
    "behaviour and four conversion flags into each record and a results report.\n"
    "It comes as a window (icdo3to2-gui) and as a command line (icdo3to2).")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

# Debian: the usual file name, and dependencies found by dpkg-shlibdeps from
# the programs' libraries (Qt 6, libsodium, expat, the C++ run-time). Qt loads the
# window's SVG icon engine as a plug-in, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(TARGET icdo3to2-gui)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "icdo3to2-${PROJECT_VERSION}-win64")
endif()

include(CPack)

# The Windows setup program, icdo3to2-<version>-win64-setup.exe beside the
# ZIP: makensis (Debian package nsis) on installer/icdo3to2.nsi, over the same
# installed files, stripped. Made by every build once makensis is there.
if(WIN32 AND TARGET icdo3to2-gui)
  find_program(MAKENSIS makensis)
  if(MAKENSIS)
    set(ICD_SETUP_FILE ${PROJECT_BINARY_DIR}/icdo3to2-${PROJECT_VERSION}-win64-setup.exe)
    set(stage ${PROJECT_BINARY_DIR}/setup-stage)
    add_custom_command(
      OUTPUT ${ICD_SETUP_FILE}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
      COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${stage} --strip
      COMMAND ${MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DSTAGE=${stage}
              -DICON=${PROJECT_SOURCE_DIR}/app/icdo3to2.ico -DOUTFILE=${ICD_SETUP_FILE}
              ${PROJECT_SOURCE_DIR}/installer/icdo3to2.nsi
      DEPENDS icdo3to2 icdo3to2-gui ${PROJECT_SOURCE_DIR}/installer/icdo3to2.nsi
              ${PROJECT_SOURCE_DIR}/app/icdo3to2.ico ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/LICENSE
      COMMENT "Windows setup program icdo3to2-${PROJECT_VERSION}-win64-setup.exe"
      VERBATIM)
    add_custom_target(setup ALL DEPENDS ${ICD_SETUP_FILE})
  else()
    message(STATUS "makensis not found: no setup program (scripts/build-windows.sh installs it)")
  endif()
endif()
