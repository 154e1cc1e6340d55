# SPDX-License-Identifier: MIT
# make package: two Debian packages from one install, under /usr. uvovez-cli (component cli)
# holds the command-line tool and the daemon, with no Qt, for servers; uvovez (component
# desktop) the desktop program, on top of it. Library dependencies come from dpkg-shlibdeps
# (dpkg-dev), for each package from its own programs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(UVOVEZ_MAINTAINER "uvovez maintainers <maintainers@uvovez.invalid>")
set(UVOVEZ_PACKAGES cli)
if(TARGET uvovez)
  list(APPEND UVOVEZ_PACKAGES desktop)
endif()
set(UVOVEZ_CLI_PACKAGE uvovez-cli)
set(UVOVEZ_DESKTOP_PACKAGE uvovez)

# Each package's /usr/share/doc/PACKAGE: the Debian copyright file, written here from LICENSE
# so the two cannot differ, and the changelog, compressed without name or time so the
# package is the same from one build to the next. The tool's documentation goes with it.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" UVOVEZ_LICENSE)
string(REGEX REPLACE "^MIT License\n\nCopyright [^\n]*\n\n" "" UVOVEZ_LICENSE "${UVOVEZ_LICENSE}")
string(STRIP "${UVOVEZ_LICENSE}" UVOVEZ_LICENSE)
string(REGEX REPLACE "\n\n" "\n.\n" UVOVEZ_LICENSE "${UVOVEZ_LICENSE}")
string(REGEX REPLACE "\n" "\n " UVOVEZ_LICENSE " ${UVOVEZ_LICENSE}")
file(READ "${CMAKE_CURRENT_LIST_DIR}/copyright-cli11" UVOVEZ_CLI_COPYRIGHT_EXTRA)
set(UVOVEZ_DESKTOP_COPYRIGHT_EXTRA "")

find_program(UVOVEZ_GZIP gzip REQUIRED)
set(changelog "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(OUTPUT "${changelog}"
                   COMMAND "${UVOVEZ_GZIP}" -9 -n -c "${CMAKE_CURRENT_LIST_DIR}/changelog" > "${changelog}"
                   DEPENDS "${CMAKE_CURRENT_LIST_DIR}/changelog"
                   COMMENT "Compressing the Debian changelog")
add_custom_target(uvovez_changelog ALL DEPENDS "${changelog}")

foreach(component IN LISTS UVOVEZ_PACKAGES)
  string(TOUPPER ${component} upper)
  set(package ${UVOVEZ_${upper}_PACKAGE})
  set(UVOVEZ_COPYRIGHT_EXTRA "${UVOVEZ_${upper}_COPYRIGHT_EXTRA}")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/copyright.in" "packaging/${package}/copyright" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/${package}/copyright" "${changelog}"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES README.md docs/ARCHITECTURE.md docs/TEMPLATES.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/uvovez-cli)
# What lintian reports of uvovez-cli by design, each with why (the file says).
install(FILES "${CMAKE_CURRENT_LIST_DIR}/uvovez-cli.lintian-overrides"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME uvovez-cli)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${UVOVEZ_PACKAGES})
set(CPACK_PACKAGE_NAME uvovez)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UVOVEZ_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE uvovez)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME uvovez-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "finger client, finger daemon and reverse-DNS scanner for the command line
uvovez-cli fingers users and hosts from a terminal or a script, runs batch
files of queries side by side, looks up the names of address ranges, and
answers finger requests from response templates as a daemon. It needs no
graphical libraries; the desktop program is in the package uvovez.

The daemon runs from systemd or from inetd. Its units are shipped disabled:
enable uvovez-fingerd.socket to answer on port 79.")
# One finger server at a time: they all want port 79. Only some of Debian's declare the
# virtual package, so the others are named.
set(CPACK_DEBIAN_CLI_PACKAGE_PROVIDES finger-server)
set(CPACK_DEBIAN_CLI_PACKAGE_CONFLICTS "finger-server, fingerd, efingerd")
# Up to 0.98 one package, uvovez, held everything; its files for the tool and the daemon
# (conffile included) are this package's now.
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "uvovez (<< 0.99)")
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "uvovez (<< 0.99)")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm
    ${CMAKE_CURRENT_LIST_DIR}/conffiles)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME uvovez)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "desktop finger client running several queries side by side
uvovez fingers users and hosts in one window (Qt 6): several queries side by
side, batch runs of query files, reverse lookups of address ranges, and a
window for the finger daemon. It opens finger:// links.

The command-line tool and the daemon's systemd units are in uvovez-cli.")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DESKTOP_DEPENDS cli)
include(CPack)
