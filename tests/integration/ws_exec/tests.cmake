# Exec over the real kubectl proxy (on a Unix socket) in front of the
# simulated API server, whose pod containers are real processes in
# namespaces of their own: needs root, kubectl and python3; serial, as the
# other tests that start the simulated cluster. Skipped without them (failed
# when CI is set: PELORIN_NEED in tests/support/kit.h).
add_executable(test_ws_exec_proxy ${CMAKE_SOURCE_DIR}/tests/integration/ws_exec/ws_exec_proxy_test.cc)
target_link_libraries(test_ws_exec_proxy PRIVATE pelorin_test_support GTest::gtest GTest::gtest_main)
add_test(NAME ws_exec_proxy COMMAND test_ws_exec_proxy)
set_tests_properties(ws_exec_proxy PROPERTIES LABELS sim TIMEOUT 300 RUN_SERIAL TRUE
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
