# Run at build time (cmake -P) after the test program is linked: lists its test suites and writes a
# CTest file with one test per suite, `Suite.*`, run in one process of the program.
#   -D TEST_EXECUTABLE=<program> -D CTEST_FILE=<file to write> -D BINARY_DIR=<the build folder>
execute_process(
  COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(text "")
foreach(line IN LISTS lines)
  # A suite's line starts at the margin and ends with its dot (a typed suite adds a comment).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND text
           "add_test([==[${suite}.*]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${suite}.*]==] PROPERTIES ENVIRONMENT [==[KW_BINARY_DIR=${BINARY_DIR}]==])\n")
  endif()
endforeach()
if(text STREQUAL "")
  message(FATAL_ERROR "No test suites in the listing of ${TEST_EXECUTABLE}:\n${listing}")
endif()
file(WRITE ${CTEST_FILE} "${text}")
