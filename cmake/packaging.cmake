# SPDX-License-Identifier: Apache-2.0
# Installing like a desktop program: the desktop entry, the icon in the hicolor
# theme, the AppStream metainfo, man pages, the sample referrals, the copyright
# file and the changelog. The Debian package is built from debian/
# (scripts/build-package), which installs through these rules.
# The 48 px icon is committed; after editing the SVG, make it again with
#   rsvg-convert -w 48 -h 48 data/io.github.hl7referral.ReferralClient.svg \
#     -o data/io.github.hl7referral.ReferralClient.png

set(_data ${PROJECT_SOURCE_DIR}/data)

install(FILES ${_data}/${REFERRAL_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_data}/${REFERRAL_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_data}/${REFERRAL_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
install(FILES ${_data}/${REFERRAL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants man pages compressed; -n keeps the archive free of time stamps.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_man_pages)
foreach(page referral-client.1 referral-server.1 referral-tool.1)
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

# The copyright file in Debian's machine-readable format and the changelog in
# Debian's format (a native package's changelog.gz), compressed as Debian wants.
# Both live in debian/, where a package build's debhelper installs them itself
# (-DREFERRAL_DOC_FILES=OFF there).
option(REFERRAL_DOC_FILES "Install the copyright file and the changelog" ON)
if(REFERRAL_DOC_FILES)
  set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/referral-client)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${_doc_dir})
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/referral-client/samples
        FILES_MATCHING PATTERN "*.xml" PATTERN "*.md")
