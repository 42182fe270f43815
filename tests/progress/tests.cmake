# The live status line: the built binary against the instant stand-in kubectl
# of the scale benchmark with 500 pods, piped, on a pseudo-terminal and on a
# dumb one. Without a C compiler (for the stand-in) it ends with status 77:
# skipped, or failed when CI is set (tests/support/need.py).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME progress_status_line
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/progress/test_progress.py)
set_tests_properties(progress_status_line PROPERTIES
  LABELS progress
  TIMEOUT 300
  SKIP_RETURN_CODE 77
  ENVIRONMENT "PELORIN_BINARY=$<TARGET_FILE:pelorin>")
