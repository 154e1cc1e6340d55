# SPDX-License-Identifier: MIT
# make package: a Debian package of everything the install rules install, under /usr.
# Its library dependencies come from dpkg-shlibdeps (dpkg-dev).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME uvovez)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finger client, batch runner, finger daemon and reverse-DNS scanner")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "uvovez runs several finger queries side by side on the desktop (uvovez, Qt 6)
or from the command line (uvovez-cli): single queries, batch runs of query
files, reverse lookups of address ranges, and a finger daemon that answers
from response templates.

The daemon's systemd units (uvovez-fingerd.socket and .service) are shipped
disabled; enable the socket to answer on port 79.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "uvovez maintainers <maintainers@uvovez.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm
    ${CMAKE_CURRENT_LIST_DIR}/conffiles)
include(CPack)
