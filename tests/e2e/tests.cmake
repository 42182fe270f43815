# End-to-end tests: the built binary against the simulated cluster
# (demo/sim/kubesim.py) through the real kubectl. They start real JVMs in PID
# and mount namespaces, so they need root, and they run one at a time.
# Without root, a cgroup v1 cpu hierarchy or a tool (tests/e2e/harness.py:
# need_sim_cluster) they end with status 77: skipped, or failed when CI is set.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
foreach(e2e demo_scenario hostile_names jvm_extras diff_and_fail_on kube_target permissions proxy)
  add_test(NAME e2e_${e2e}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_${e2e}.py)
  set_tests_properties(e2e_${e2e} PROPERTIES
    LABELS e2e
    TIMEOUT 900
    RUN_SERIAL TRUE
    SKIP_RETURN_CODE 77
    ENVIRONMENT "PELORIN_BINARY=$<TARGET_FILE:pelorin>")
endforeach()

# The per-process path (--kubectl-per-call) keeps an end-to-end run of its own.
add_test(NAME e2e_demo_scenario_per_call
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_demo_scenario.py)
set_tests_properties(e2e_demo_scenario_per_call PROPERTIES
  LABELS e2e
  TIMEOUT 900
  RUN_SERIAL TRUE
  SKIP_RETURN_CODE 77
  ENVIRONMENT "PELORIN_BINARY=$<TARGET_FILE:pelorin>;PELORIN_E2E_ARGS=--kubectl-per-call")
