# Browser tests of the report page: headless Chromium driven by playwright-core
# (installed into tests/page/node_modules by scripts/setup-deps.sh).
file(GLOB PAGE_TEST_FILES ${CMAKE_CURRENT_LIST_DIR}/*.test.js)
foreach(test_file ${PAGE_TEST_FILES})
  get_filename_component(test_name ${test_file} NAME_WE)
  add_test(NAME page_${test_name}
    COMMAND node --test --test-reporter=spec ${test_file}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(page_${test_name} PROPERTIES LABELS page TIMEOUT 600)
endforeach()
