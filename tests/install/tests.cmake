# Installation tests: `cmake --install` into a temporary prefix with the real
# kubectl finding the plugin, and the Debian package built by cpack into a
# temporary folder, inspected and unpacked with dpkg-deb. Nothing goes into
# the machine's own folders. Both skip (status 77) when a tool is missing.
add_test(NAME install_prefix
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_prefix_test.sh
          ${CMAKE_BINARY_DIR} $<TARGET_FILE:pelorin>)
add_test(NAME install_deb_package
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb_package_test.sh
          ${CMAKE_BINARY_DIR} $<TARGET_FILE:pelorin>)
set_tests_properties(install_prefix install_deb_package PROPERTIES
  LABELS install
  TIMEOUT 180
  SKIP_RETURN_CODE 77)
