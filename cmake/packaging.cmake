# Installing like a desktop program: the desktop entry, the icon in the hicolor
# theme, man pages, the sample referrals, and a Debian package of all of it.
# The 48 px icon is committed; after editing the SVG, make it again with
#   rsvg-convert -w 48 -h 48 data/io.github.hl7referral.ReferralClient.svg \
#     -o data/io.github.hl7referral.ReferralClient.png

set(REFERRAL_APP_ID io.github.hl7referral.ReferralClient)
set(_data ${PROJECT_SOURCE_DIR}/data)

install(FILES ${_data}/${REFERRAL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_data}/${REFERRAL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_data}/${REFERRAL_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)

# Debian wants man pages compressed; -n keeps the archive free of time stamps.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_man_pages)
foreach(page referral-client.1 referral-server.1)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9nc ${_data}/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
    DEPENDS ${_data}/${page}
    VERBATIM)
  list(APPEND _man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/referral-client/samples
        FILES_MATCHING PATTERN "*.xml" PATTERN "*.md")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME referral-client)
set(CPACK_PACKAGE_VENDOR "HL7 Referral Client developers")
set(CPACK_PACKAGE_CONTACT "HL7 Referral Client developers <referral-client@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client for HL7 v2 patient referrals (REF_I12) in XML")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The summary becomes the first line of the package's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "referral-client connects to TCP port 21 of a server, reads one line holding
an HL7 version 2 referral message in its XML encoding, and shows the message,
its segments MSH, PID, OBX and AL1 and their fields in a grid, with an
explanation of each cell. It remembers the server addresses it has used.
.
referral-server is a small demo server that sends sample referrals, with
fault modes for testing how a client copes with misbehaving servers.")
# Library dependencies come from the binaries; the window also needs a Qt
# platform plugin, which no binary links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
include(CPack)
