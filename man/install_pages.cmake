# SPDX-License-Identifier: MIT
# Run at install time (see CMakeLists.txt), with CMAKE_INSTALL_PREFIX the prefix being
# installed to, the pages to make in UVOVEZ_PAGES and the build's facts in other UVOVEZ_* variables.
set(UVOVEZ_FNG_DIR "${CMAKE_INSTALL_PREFIX}/${UVOVEZ_DATADIR}/uvovez/fng")
set(UVOVEZ_UNIT_DIR "${UVOVEZ_SYSTEMD_UNITDIR}")
if(NOT IS_ABSOLUTE "${UVOVEZ_UNIT_DIR}")
  set(UVOVEZ_UNIT_DIR "${CMAKE_INSTALL_PREFIX}/${UVOVEZ_UNIT_DIR}")
endif()
# A long prefix would make lines roff cannot fill: let it break after any slash.
string(REPLACE "/" "/\\:" UVOVEZ_FNG_DIR_ROFF "${UVOVEZ_FNG_DIR}")
string(REPLACE "/" "/\\:" UVOVEZ_UNIT_DIR_ROFF "${UVOVEZ_UNIT_DIR}")

# A directory of its own: two installs to different prefixes may run at once.
string(RANDOM LENGTH 16 run)
set(pages "${UVOVEZ_PAGES_DIR}/install-${run}")
file(MAKE_DIRECTORY "${pages}")
# Written at build time by manual_sections.
file(READ "${UVOVEZ_PAGES_DIR}/commands.roff" UVOVEZ_COMMANDS)
file(READ "${UVOVEZ_PAGES_DIR}/settings.roff" UVOVEZ_SETTINGS)
string(STRIP "${UVOVEZ_COMMANDS}" UVOVEZ_COMMANDS)
string(STRIP "${UVOVEZ_SETTINGS}" UVOVEZ_SETTINGS)
foreach(page IN LISTS UVOVEZ_PAGES)
  if(page STREQUAL "uvovez-fng.5")
    execute_process(COMMAND "${UVOVEZ_FNG_MANUAL}" "${UVOVEZ_TEMPLATES_MD}" "${UVOVEZ_VERSION}" "${UVOVEZ_FNG_DIR}"
                    OUTPUT_FILE "${pages}/${page}" COMMAND_ERROR_IS_FATAL ANY)
  else()
    configure_file("${UVOVEZ_MAN_SOURCE_DIR}/${page}.in" "${pages}/${page}" @ONLY)
  endif()
  execute_process(COMMAND "${UVOVEZ_GZIP}" -n -9 -f "${pages}/${page}" COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE ".*[.]" "" section "${page}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${UVOVEZ_MANDIR}/man${section}" TYPE FILE
       FILES "${pages}/${page}.gz")
endforeach()
file(REMOVE_RECURSE "${pages}")
