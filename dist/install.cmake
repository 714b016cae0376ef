# What `cmake --install` puts where, and the Debian package cpack makes of it
# (scripts/package.sh builds it, scripts/check-package.sh tries it).
include(GNUInstallDirs)

set(BT_PACKAGE_NAME beacon-telemetry)
# example.org until the project has an address of its own.
set(BT_MAINTAINER "Beacon Telemetry Decoder developers <beacon-telemetry@example.org>")
set(BT_DIST_OUT ${PROJECT_BINARY_DIR}/dist)

install(TARGETS beacon-decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages: version and date filled in, compressed as Debian wants them. gzip -n leaves
# the name and time out, so the same sources give the same bytes.
set(BT_MAN_PAGES beacon-decode)
if(BT_BUILD_UI)
  list(APPEND BT_MAN_PAGES beacon-telemetry)
endif()
set(BT_MAN_GZ)
# A build without the archive says so where the page names its options.
if(BT_ARCHIVE)
  set(BT_MAN_NOT_IN_BUILD "")
  set(BT_MAN_ARCHIVE_NOTE "")
else()
  set(BT_MAN_NOT_IN_BUILD " (not in this build)")
  set(BT_MAN_ARCHIVE_NOTE " This beacon\\-decode was built without it: the two options below are refused as usage errors.")
endif()
foreach(page ${BT_MAN_PAGES})
  configure_file(${PROJECT_SOURCE_DIR}/dist/${page}.1.in ${BT_DIST_OUT}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${BT_DIST_OUT}/${page}.1.gz
    COMMAND gzip -9 -n -c ${BT_DIST_OUT}/${page}.1 > ${BT_DIST_OUT}/${page}.1.gz
    DEPENDS ${BT_DIST_OUT}/${page}.1
    VERBATIM)
  list(APPEND BT_MAN_GZ ${BT_DIST_OUT}/${page}.1.gz)
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/dist/changelog.Debian.in ${BT_DIST_OUT}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${BT_DIST_OUT}/changelog.Debian.gz
  COMMAND gzip -9 -n -c ${BT_DIST_OUT}/changelog.Debian > ${BT_DIST_OUT}/changelog.Debian.gz
  DEPENDS ${BT_DIST_OUT}/changelog.Debian
  VERBATIM)
add_custom_target(bt_dist_files ALL DEPENDS ${BT_MAN_GZ} ${BT_DIST_OUT}/changelog.Debian.gz)

install(FILES ${BT_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/dist/copyright ${BT_DIST_OUT}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BT_PACKAGE_NAME})
# Example limits for the operator to copy and set for their own satellite; nothing reads
# them where they are installed.
install(FILES ${PROJECT_SOURCE_DIR}/dist/limits.ini.example
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BT_PACKAGE_NAME}/examples RENAME limits.ini)

if(BT_BUILD_UI)
  # No screenshot is installed or named in the metainfo: the software centre wants one at
  # a web address, and the project has none yet.
  install(TARGETS beacon-telemetry RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/dist/app.desktop.in ${BT_DIST_OUT}/${BT_APP_ID}.desktop @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/dist/app.metainfo.xml.in ${BT_DIST_OUT}/${BT_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${BT_DIST_OUT}/${BT_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${BT_DIST_OUT}/${BT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/dist/kiss-log-mime.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages
          RENAME ${BT_APP_ID}.xml)
  install(DIRECTORY ${BT_ICON_FOLDER}/hicolor DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons)
endif()

# The Debian package: cpack -G DEB in a build configured with CMAKE_INSTALL_PREFIX=/usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Beacon Telemetry Decoder developers")
set(CPACK_PACKAGE_CONTACT "${BT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decoder and viewer for small-satellite beacon telemetry")
# One string: lines of at most 79 characters once dpkg indents them.
set(CPACK_PACKAGE_DESCRIPTION
    "Reads the beacons of the VALMORA-5 and TESK-RN4 satellites from KISS byte logs,
hex-dump text logs and frame downloads of the SatNOGS database (CSV or JSON),
or live from a KISS TCP server (a software modem or SDR decoder) while
recording what arrives; the server proposed comes from KISS_SERVER in
conf.ini. It shows each record with its operating mode and power rails,
charts any channel over all records (click a row to show its record, wheel
or + and - to zoom, drag or arrow keys to pan, double click or Home for all
rows), and writes a CSV table of all records, a TLM report of one record and
PNG snapshots of the window. Every command is on the keyboard: Alt with the
underlined letter or F10 for the menus, Ctrl+O to open a KISS log, Escape to
cancel a load, Ctrl+Q to quit.
The command-line program beacon-decode writes the same tables without a
window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The layout is measured in these fonts; any other sans font still works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
