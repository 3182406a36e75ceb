# cmake -DINCLUDE=<tree>/<name>[1]_include.cmake [-DTREE=<tree> -DTWIN=<tree> -DSELECT=<file>]
#       -P gtest-list.cmake — makes a test program's list of tests as ctest would when it reads the
# tree (gtest_discover_tests, PRE_TEST mode), so that cmake/run-ctest-wine.sh can make the lists
# of many programs side by side first.
# GoogleTestAddTests.cmake runs itself when included from a script; the include file calls it
# with its own arguments instead, and what ctest alone knows (add_test and the properties) is
# left out here.
# With TWIN (the other architecture's tree, built from the same sources) and SELECT (the run's
# regular expressions, one a line, as ctest's -R takes them), the program is asked only when
# its twin may hold a test the run selects: the twin is missing, its list is missing, older
# than it or not complete, or a name in it matches a line of SELECT. Otherwise this program's
# list is written with no test in it, and ctest registers none of it. Under software emulation
# asking a program takes seconds, and a smoke set needs a few programs of fifty. Says
# "kit-list: asked" or "kit-list: not asked", for the caller's count.
# The include file and the list are CMake's own, undocumented: what is read of them is checked
# here (form_of below), and a file not in that form says "kit-list: unreadable" (the caller names
# the count, and tests/tools/test_command_test.sh fails on it), after which ctest asks its program
# itself as it would without this script: a new CMake slows the runs down, never drops a test.
unset(CMAKE_SCRIPT_MODE_FILE)
# the names a list registers (the twin's, read below)
function(add_test name)
  set_property(GLOBAL APPEND PROPERTY added "${name}")
endfunction()
function(set_tests_properties)
endfunction()

# discovery_arg(TEXT NAME OUT): the bracketed argument NAME of an include file's discovery call,
# one a line (its paths hold brackets themselves: "name[1]_tests.cmake")
function(discovery_arg text name out)
  string(REGEX MATCH "${name} \\[==\\[([^\n]*)\\]==\\]" m "${text}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# form_of(INCLUDE OUT): TRUE when INCLUDE is an include file of the form this script reads: a
# call of gtest_discover_tests_impl with the three arguments read here, each bracketed
function(form_of include out)
  file(READ "${include}" text)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT text MATCHES "gtest_discover_tests_impl\\(")
    return()
  endif()
  foreach(arg TEST_EXECUTABLE CTEST_FILE TEST_LIST)
    discovery_arg("${text}" ${arg} value)
    if(value STREQUAL "")
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# list_complete(LIST VAR OUT): TRUE when the list file LIST, which GoogleTestAddTests.cmake writes
# in pieces, has its last line: the one that sets VAR to every name
function(list_complete list var out)
  set(${out} FALSE PARENT_SCOPE)
  if(EXISTS "${list}")
    file(READ "${list}" names_text)
    if(names_text MATCHES "(^|\n)set\\( +${var}[ )]")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# twin_may_select(OUT): false only when the twin's complete, current list names no selected test
function(twin_may_select out)
  set(${out} TRUE PARENT_SCOPE)
  file(RELATIVE_PATH rel "${TREE}" "${INCLUDE}")
  set(twin "${TWIN}/${rel}")
  if(NOT EXISTS "${twin}")
    return()
  endif()
  file(READ "${twin}" text)
  discovery_arg("${text}" TEST_EXECUTABLE exe)
  discovery_arg("${text}" CTEST_FILE list)
  discovery_arg("${text}" TEST_LIST var)
  if(exe STREQUAL "" OR list STREQUAL "" OR var STREQUAL "" OR NOT EXISTS "${exe}" OR
     NOT EXISTS "${list}" OR NOT "${list}" IS_NEWER_THAN "${exe}")
    return()
  endif()
  list_complete("${list}" "${var}" complete)
  if(NOT complete)
    return()
  endif()
  include("${list}")
  get_property(names GLOBAL PROPERTY added)
  file(STRINGS "${SELECT}" patterns)
  foreach(name IN LISTS names)
    foreach(pattern IN LISTS patterns)
      if(name MATCHES "${pattern}")
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

form_of("${INCLUDE}" readable)
if(NOT readable)
  message(STATUS "kit-list: unreadable")
  return()
endif()
if(DEFINED TWIN)
  twin_may_select(ask)
  if(NOT ask)
    file(READ "${INCLUDE}" text)
    discovery_arg("${text}" CTEST_FILE list)
    if(NOT list STREQUAL "")
      # written after the program and its include file: ctest takes it as the current list
      file(WRITE "${list}" "# not asked: its twin ${TWIN} holds no test this run selects\n")
      message(STATUS "kit-list: not asked")
      return()
    endif()
  endif()
endif()
file(READ "${INCLUDE}" text)
discovery_arg("${text}" TEST_EXECUTABLE exe)
if(NOT EXISTS "${exe}")
  # ctest registers the program as not built, and fails it
  message(STATUS "kit-list: not built")
  return()
endif()
include("${INCLUDE}")
# the list the include file made must be whole, as ctest reads it
discovery_arg("${text}" CTEST_FILE list)
discovery_arg("${text}" TEST_LIST var)
list_complete("${list}" "${var}" complete)
if(complete)
  message(STATUS "kit-list: asked")
else()
  message(STATUS "kit-list: unreadable")
endif()
