# Evidence-stage tests that start processes or servers. Each program gets its
# own labels so that the slow and the tool-dependent ones can be picked out:
#   evidence_io          stand-in kubectl and a local HTTP server, fast   (unit;evidence)
#   evidence_limits      hanging tools and servers, time limits, big logs (integration;evidence)
#   evidence_kubectl     the real kubectl against a recording server      (integration;evidence;kubectl)
#   evidence_prometheus  a real Prometheus with generated data            (integration;evidence;prometheus)
#   evidence_scale       40 nodes and 200 pods against a slow kubectl      (slow;evidence)
set(EVIDENCE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

# One ctest entry per program (the program runs all its cases), so that a
# program's expensive set-up, such as starting Prometheus, happens once.
function(evidence_test name labels timeout)
  add_executable(test_${name} ${EVIDENCE_TEST_DIR}/${name}_test.cc)
  target_link_libraries(test_${name} PRIVATE pelorin_test_support GTest::gtest_main)
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
endfunction()

evidence_test(evidence_io "unit;evidence" 60)
evidence_test(evidence_limits "integration;evidence" 120)
evidence_test(evidence_kubectl "integration;evidence;kubectl" 120)
evidence_test(evidence_prometheus "integration;evidence;prometheus" 300)
evidence_test(evidence_scale "slow;evidence" 300)
# These skip as a whole when the tool is not installed (and fail instead when
# CI is set: PELORIN_NEED in tests/support/kit.h).
set_tests_properties(evidence_kubectl evidence_prometheus PROPERTIES
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
