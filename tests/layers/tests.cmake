# The include graph of src/ points only down the layers and has no cycle.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME include_layers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers.py ${CMAKE_SOURCE_DIR}/src)
set_tests_properties(include_layers PROPERTIES LABELS unit)
