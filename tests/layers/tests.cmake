# The include graph of src/ points only down the layers and has no cycle.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME include_layers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers.py ${CMAKE_SOURCE_DIR}/src)
set_tests_properties(include_layers PROPERTIES LABELS unit)

# Every C and C++ source of the project follows .clang-format (clang-format
# comes with scripts/setup-deps.sh; without it the check fails and says so).
add_test(NAME source_format COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-format.sh
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(source_format PROPERTIES LABELS unit)
