# cmake -DINCLUDE=<tree>/<name>[1]_include.cmake -P gtest-list.cmake — makes a test program's list
# of tests as ctest would when it reads the tree (gtest_discover_tests, PRE_TEST mode), so that
# cmake/run-ctest-wine.sh can make the lists of many programs side by side first.
# GoogleTestAddTests.cmake runs itself when included from a script; the include file calls it
# with its own arguments instead, and what ctest alone knows (add_test and the properties) is
# left out here.
unset(CMAKE_SCRIPT_MODE_FILE)
function(add_test)
endfunction()
function(set_tests_properties)
endfunction()
include("${INCLUDE}")
