# Installation and the Debian package.
#
# `cmake --install <build> --prefix P` puts the program into P/bin twice: as
# `pelorin` and as `kubectl-pelorin`, a relative link to it, so that kubectl's
# plugin lookup runs it as `kubectl pelorin ...`. CPack packs exactly these two
# entries into pelorin_<version>_amd64.deb; dpkg-shlibdeps derives its
# dependencies from the binary's dynamic section (glibc and libcurl, since
# libstdc++, libgcc and RE2 are linked in statically).

include(GNUInstallDirs)

# The package version is the program's own: ScriptVersion in the version stamp
# script, without its leading "v".
set(_stamp_script ${CMAKE_SOURCE_DIR}/cmake/version_stamp.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_stamp_script})
file(STRINGS ${_stamp_script} _stamp_line REGEX "ScriptVersion = ")
if(NOT _stamp_line MATCHES "ScriptVersion = \\\\\"v([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "no ScriptVersion vX.Y.Z found in ${_stamp_script}")
endif()
set(PELORIN_PACKAGE_VERSION ${CMAKE_MATCH_1})

# The plugin name is a link next to the built program (usable from the build
# folder as well); installing a link copies the link itself.
file(CREATE_LINK pelorin ${CMAKE_BINARY_DIR}/kubectl-pelorin SYMBOLIC)
install(TARGETS pelorin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/kubectl-pelorin DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME pelorin)
set(CPACK_PACKAGE_VERSION ${PELORIN_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Pelorin")
set(CPACK_PACKAGE_CONTACT "Pelorin maintainers <pelorin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "One-shot diagnostics for Java workloads on Kubernetes (also a kubectl plugin)")
set(CPACK_PACKAGE_DESCRIPTION "Pelorin samples the nodes and Java pods of a Kubernetes cluster
through kubectl and writes a report directory (JSON, CSV and a
self-contained HTML page). Installed as pelorin and as the kubectl
plugin kubectl-pelorin (run as `kubectl pelorin`).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
