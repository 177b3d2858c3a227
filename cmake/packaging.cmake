# SPDX-License-Identifier: Apache-2.0
# Installing like a desktop program: the desktop entry, the icon in the hicolor
# theme, the AppStream metainfo, man pages, the sample referrals, the copyright
# file and the changelog, and a Debian package of all of it.
# The 48 px icon is committed; after editing the SVG, make it again with
#   rsvg-convert -w 48 -h 48 data/io.github.hl7referral.ReferralClient.svg \
#     -o data/io.github.hl7referral.ReferralClient.png

set(REFERRAL_MAINTAINER "HL7 Referral Client maintainers <maintainers@users.noreply.c-seed-996f5380.example>")
set(REFERRAL_HOMEPAGE "https://github.com/hl7referral/referral-client")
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

# The copyright file in Debian's machine-readable format, and the changelog in
# Debian's format (a native package's changelog.gz), compressed as Debian wants.
set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/referral-client)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/CHANGELOG > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${_data}/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${_doc_dir})
# What lintian reports that cannot be mended, each with its reason.
install(FILES ${_data}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME referral-client)

# The package's strip (install -s style) leaves the compiler's .comment and
# .note sections in; drop them as Debian's own packaging does.
find_program(OBJCOPY_PROGRAM objcopy)
if(OBJCOPY_PROGRAM)
  foreach(program referral-client referral-server)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        set(_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
        if(EXISTS \"\${_file}\")
          execute_process(COMMAND \"${OBJCOPY_PROGRAM}\" --remove-section=.comment
                                  --remove-section=.note \"\${_file}\" RESULT_VARIABLE _status)
          if(NOT _status EQUAL 0)
            message(FATAL_ERROR \"objcopy failed on \${_file}\")
          endif()
        endif()
      endif()")
  endforeach()
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/referral-client/samples
        FILES_MATCHING PATTERN "*.xml" PATTERN "*.md")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME referral-client)
set(CPACK_PACKAGE_VENDOR "HL7 Referral Client developers")
set(CPACK_PACKAGE_CONTACT "${REFERRAL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop viewer for HL7 v2 patient referrals (REF_I12) in XML")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${REFERRAL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${REFERRAL_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The summary becomes the first line of the package's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Referral Client lets staff of a practice, clinic or hospital see what an HL7
version 2 system sends as a patient referral (message REF_I12) in the XML
encoding, for instance while setting up or checking a referral interface.
.
The client connects to TCP port 21 of a server, reads one line holding the XML
document and shows the message, its segments MSH, PID, OBX and AL1 and their
fields in a grid; selecting a cell explains what it holds in HL7 terms. It
remembers the server addresses it has used. It only reads: it sends nothing,
stores no referral and does not encrypt the connection.
.
The package also holds referral-server, a small demo server that sends sample
referrals and can misbehave on purpose (close, reset, delay, partial lines) to
show how a client copes.")
# Library dependencies come from the binaries; the window also needs a Qt
# platform plugin, which no binary links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
include(CPack)
