# The simulated cluster (demo/sim/kubesim.py) checked through the real
# kubectl: CPU caps that a container sees as its own cgroup, exec into the
# container named, clean-up. Needs root (namespaces, cgroups); serial, as
# the end-to-end tests that rely on it. Skipped (status 77) without them,
# failed when CI is set.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME sim_kubesim
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/sim/test_kubesim.py)
set_tests_properties(sim_kubesim PROPERTIES
  LABELS sim
  TIMEOUT 300
  RUN_SERIAL TRUE
  SKIP_RETURN_CODE 77)
# The harness's reading of timeouts and sanitizer reports (no cluster).
add_test(NAME sim_harness
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/sim/test_harness.py)
set_tests_properties(sim_harness PROPERTIES LABELS sim TIMEOUT 60)
# The simulated API server's authorization (--deny, 403 Status, access
# reviews) and request log through the real kubectl; no pod runs.
add_test(NAME sim_kubesim_auth
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/sim/test_kubesim_auth.py)
set_tests_properties(sim_kubesim_auth PROPERTIES LABELS sim TIMEOUT 120 SKIP_RETURN_CODE 77)
