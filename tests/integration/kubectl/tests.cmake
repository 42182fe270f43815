# The real kubectl against a recording HTTP server on 127.0.0.1: checks that
# the discovery command lines and the in-pod check make the intended API
# requests. Skipped when kubectl or python3 is missing (failed when CI is
# set: PELORIN_NEED in tests/support/kit.h).
add_executable(test_kubectl_requests ${CMAKE_SOURCE_DIR}/tests/integration/kubectl/kubectl_requests_test.cc)
target_link_libraries(test_kubectl_requests PRIVATE pelorin_test_support GTest::gtest GTest::gtest_main
  GTest::gmock)
add_test(NAME kubectl_requests COMMAND test_kubectl_requests)
set_tests_properties(kubectl_requests PROPERTIES LABELS kubectl TIMEOUT 180
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
