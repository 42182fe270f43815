# End-to-end tests: the built binary against the simulated cluster
# (demo/sim/kubesim.py) through the real kubectl. They start real JVMs in PID
# and mount namespaces, so they need root, and they run one at a time.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
foreach(e2e demo_scenario hostile_names jvm_extras)
  add_test(NAME e2e_${e2e}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/test_${e2e}.py)
  set_tests_properties(e2e_${e2e} PROPERTIES
    LABELS e2e
    TIMEOUT 900
    RUN_SERIAL TRUE
    ENVIRONMENT "PELORIN_BINARY=$<TARGET_FILE:pelorin>")
endforeach()
