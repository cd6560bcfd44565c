# The Debian package, built by scripts/package with CPack. Dependencies come from the linked
# libraries (dpkg-shlibdeps) plus the runtime pieces Qt loads as plugins.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vorn")
# The project's own address; the ".example" top-level domain is reserved and belongs to no one.
set(VORN_MAINTAINER "Vorn maintainers <maintainers@vorn.example>" CACHE STRING
    "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VORN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "manager of links and documents, in French")
set(CPACK_PACKAGE_DESCRIPTION "Vorn keeps fiches: each points to a web link, a local file or a local
folder and carries a title, a category, notes, a favourite flag, its
creation date and attached files, which Vorn copies into its own folder.
The main window searches, filters and sorts the fiches. Everything can be
saved to a backup archive (.vornbackup) and restored from it, and Vorn
writes automatic snapshots while it runs. The user interface is in French.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, shared-mime-info, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, qt6-wayland, xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Debian wants a changelog beside the copyright file; only the package carries it.
set(VORN_DEBIAN_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog)
file(CONFIGURE OUTPUT ${VORN_DEBIAN_CHANGELOG} CONTENT "vorn (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  Fri, 18 Dec 2026 00:00:00 +0000
" @ONLY)
add_custom_command(OUTPUT ${VORN_DEBIAN_CHANGELOG}.gz
    COMMAND gzip -9nc ${VORN_DEBIAN_CHANGELOG} > ${VORN_DEBIAN_CHANGELOG}.gz
    DEPENDS ${VORN_DEBIAN_CHANGELOG} VERBATIM)
add_custom_target(vorn_debian_changelog ALL DEPENDS ${VORN_DEBIAN_CHANGELOG}.gz)
install(FILES ${VORN_DEBIAN_CHANGELOG}.gz DESTINATION ${VORN_DOC_DIR} COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

include(CPack)
