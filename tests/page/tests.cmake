# Browser tests of the report page: headless Chromium driven by playwright-core
# (installed into tests/page/node_modules by scripts/setup-deps.sh). run.js
# starts each file once need.js found both; without them the test ends with
# status 77 (skipped), or fails when CI is set.
file(GLOB PAGE_TEST_FILES ${CMAKE_CURRENT_LIST_DIR}/*.test.js)
foreach(test_file ${PAGE_TEST_FILES})
  get_filename_component(test_name ${test_file} NAME_WE)
  add_test(NAME page_${test_name}
    COMMAND node ${CMAKE_CURRENT_LIST_DIR}/run.js ${test_file}
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(page_${test_name} PROPERTIES LABELS page TIMEOUT 600
    SKIP_RETURN_CODE 77)
  # The diff page is made by the program itself (pelorin diff).
  if(test_name STREQUAL "diff_page")
    set_tests_properties(page_${test_name} PROPERTIES ENVIRONMENT "PELORIN_BINARY=$<TARGET_FILE:pelorin>")
  endif()
endforeach()
