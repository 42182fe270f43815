# Fault tests: the built binary against a stand-in kubectl that hangs, floods,
# prints garbage or fails, an unwritable report directory and a Prometheus
# that never answers. Each run must end with status 0 and write what it can.
# The read-only file system case needs root; without it the test ends with
# status 77: skipped, or failed when CI is set (tests/support/need.py).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
foreach(fault hang flood garbage fail unwritable readonly prometheus discovery secrets deepjson
              slowpods escapes files names interrupt)
  add_test(NAME faults_${fault}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/faults/test_faults.py ${fault})
  set_tests_properties(faults_${fault} PROPERTIES
    LABELS faults
    TIMEOUT 300
    SKIP_RETURN_CODE 77
    ENVIRONMENT "PELORIN_BINARY=$<TARGET_FILE:pelorin>")
endforeach()
