# What an installation holds, and the Debian package made of it (scripts/package.sh).
# Fixed folders below the prefix, never the multiarch library folder: the program finds its
# sender as ../lib/varnolt/mailsend from its own folder.
set(VARNOLT_APP_ID io.github.varnolt.Varnolt)
set(varnolt_libexec lib/varnolt)
set(varnolt_generated ${PROJECT_BINARY_DIR}/install-files)
file(MAKE_DIRECTORY ${varnolt_generated})

# One date for the changelog and the metainfo: the source's when the build gives one.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(varnolt_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP varnolt_epoch "%s" UTC)
endif()
set(ENV{SOURCE_DATE_EPOCH} ${varnolt_epoch})
string(TIMESTAMP VARNOLT_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP VARNOLT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VARNOLT_MAINTAINER "Varnolt maintainers <maintainers@varnolt.example>")

if(TARGET Varnolt)
  install(TARGETS Varnolt RUNTIME DESTINATION bin)

  # Started from the menu, the program runs in the person's own work folder.
  set(VARNOLT_INSTALLED_PROGRAM ${CMAKE_INSTALL_PREFIX}/bin/${VARNOLT_EXECUTABLE_NAME})
  configure_file(${PROJECT_SOURCE_DIR}/resources/start-in-work-folder.sh.in
    ${varnolt_generated}/start-in-work-folder @ONLY)
  install(PROGRAMS ${varnolt_generated}/start-in-work-folder DESTINATION ${varnolt_libexec})

  # The menu entry of scripts/install-desktop.sh, pointed at the installed program.
  file(READ ${PROJECT_SOURCE_DIR}/resources/varnolt.desktop desktop_entry)
  string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=${CMAKE_INSTALL_PREFIX}/${varnolt_libexec}/start-in-work-folder"
    desktop_entry "${desktop_entry}")
  string(REGEX REPLACE "\nPath=[^\n]*" "" desktop_entry "${desktop_entry}")
  file(GENERATE OUTPUT ${varnolt_generated}/${VARNOLT_APP_ID}.desktop CONTENT "${desktop_entry}")
  install(FILES ${varnolt_generated}/${VARNOLT_APP_ID}.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/varnolt.svg
    DESTINATION share/icons/hicolor/scalable/apps)
  configure_file(${PROJECT_SOURCE_DIR}/resources/${VARNOLT_APP_ID}.metainfo.xml.in
    ${varnolt_generated}/${VARNOLT_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${varnolt_generated}/${VARNOLT_APP_ID}.metainfo.xml DESTINATION share/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/Varnolt.help.htm DESTINATION share/doc/varnolt)
endif()

if(TARGET mailsend)
  install(TARGETS mailsend RUNTIME DESTINATION ${varnolt_libexec})
endif()

# Manual pages and the changelog, compressed as Debian keeps them (no name, no time).
set(varnolt_compressed)
foreach(page varnolt.1 mailsend.1)
  add_custom_command(OUTPUT ${varnolt_generated}/${page}.gz
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${varnolt_generated}/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} VERBATIM)
  list(APPEND varnolt_compressed ${varnolt_generated}/${page}.gz)
  install(FILES ${varnolt_generated}/${page}.gz DESTINATION share/man/man1)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/resources/changelog.in ${varnolt_generated}/changelog @ONLY)
add_custom_command(OUTPUT ${varnolt_generated}/changelog.gz
  COMMAND gzip -9nc ${varnolt_generated}/changelog > ${varnolt_generated}/changelog.gz
  DEPENDS ${varnolt_generated}/changelog VERBATIM)
list(APPEND varnolt_compressed ${varnolt_generated}/changelog.gz)
add_custom_target(varnolt_install_files ALL DEPENDS ${varnolt_compressed})
install(FILES ${varnolt_generated}/changelog.gz ${PROJECT_SOURCE_DIR}/resources/copyright
  DESTINATION share/doc/varnolt)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnolt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VARNOLT_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "Varnolt")
# The menu entry names the installed paths, so the package takes the configured prefix
# (scripts/package.sh configures /usr).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sends one prepared message to a list of recipients")
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop mass-mailing program: one HTML message made from a document, with
attachments, sent to a checked, counted and filterable list of recipients, one
at a time or over one SMTP session, with pacing, a journal that survives a
crash, resending to the failed rows and sending from a script (--send).
Passwords are kept in the desktop's keyring when one runs.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://varnolt.github.io/")
# Library dependencies come from the binaries; the window also needs Qt's platform plugins.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring | keepassxc, libreoffice-writer-nogui")
include(CPack)
