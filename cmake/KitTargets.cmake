# Helpers shared by every folder's CMakeLists.

# kit_check_pe(TARGET [EXPORTS name...])
# A test that the built image is a PE of this tree's machine and, for a DLL, exports exactly
# the listed names, undecorated (none when the list is empty).
function(kit_check_pe target)
  cmake_parse_arguments(D "" "" "EXPORTS" ${ARGN})
  if(NOT KIT_TESTS)
    return()
  endif()
  if(KIT_64)
    set(magic 020b)
    set(format pei-x86-64)
  else()
    set(magic 010b)
    set(format pei-i386)
  endif()
  get_target_property(type ${target} TYPE)
  set(expect "")
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(expect "${D_EXPORTS}")
    if(NOT expect)
      set(expect "-")
    endif()
  endif()
  add_test(NAME pe_check.${target}
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DFILE=$<TARGET_FILE:${target}>
                   -DMAGIC=${magic} -DFORMAT=${format} "-DEXPECT=${expect}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_pe.cmake)
endfunction()

# kit_deliverable(TARGET [EXPORTS name...] [SHIPS_64])
# Marks a shipped program or library: installed into dist/ (32-bit tree: everything;
# 64-bit tree: only what ships as 64-bit, flagged with SHIPS_64) and checked with
# kit_check_pe in both trees.
function(kit_deliverable target)
  cmake_parse_arguments(D "SHIPS_64" "" "EXPORTS" ${ARGN})
  if(NOT KIT_64 OR D_SHIPS_64)
    install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
  endif()
  kit_check_pe(${target} EXPORTS ${D_EXPORTS})
endfunction()

# kit_gtest(NAME sources... [LIBS libs...] [LABELS ...] [PROPERTIES name value...])
# A GoogleTest program run under Wine; only in the tree that can run code. PROPERTIES are
# extra test properties of every discovered case (e.g. FIXTURES_REQUIRED for a test server).
function(kit_gtest name)
  if(NOT KIT_CAN_RUN)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock kit_gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()

# kit_unicode_entry(TARGET): wWinMain / wmain entry points.
function(kit_unicode_entry target)
  target_compile_options(${target} PRIVATE -municode)
  target_link_options(${target} PRIVATE -municode)
endfunction()

# kit_check_manifest(TARGET LEVEL level [COMMON_CONTROLS])
# A test that the program's embedded manifest asks for the execution level (and, when asked,
# for version 6 of the common controls).
function(kit_check_manifest target)
  cmake_parse_arguments(M "COMMON_CONTROLS" "LEVEL" "" ${ARGN})
  if(NOT KIT_TESTS)
    return()
  endif()
  add_test(NAME manifest.${target}
           COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DLEVEL=${M_LEVEL}
                   -DCOMMON_CONTROLS=${M_COMMON_CONTROLS}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_manifest.cmake)
endfunction()

# kit_write_target_graph(): writes every target of the tree with its type, folder, sources and
# the targets it links, into kit_target_graph.txt, which cmake/check_circles.py reads (test
# layers.no_circles). Called once every folder has been read (deferred from the top level).
function(kit_collect_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kit_collect_targets(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kit_write_target_graph)
  kit_collect_targets(${PROJECT_SOURCE_DIR} targets)
  list(REMOVE_DUPLICATES targets)
  set(text "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    string(APPEND text "target\t${t}\t${type}\t${dir}\n")
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
      get_target_property(sources ${t} SOURCES)
      foreach(s IN LISTS sources)
        if(NOT s MATCHES "^\\$<")
          string(APPEND text "source\t${t}\t${s}\n")
        endif()
      endforeach()
    endif()
    get_target_property(interface_links ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS links interface_links)
      # Links made from another folder carry "::@(folder)" markers; a link for the link line
      # only is $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(l AND NOT l MATCHES "NOTFOUND$" AND NOT l MATCHES "^::@" AND NOT l MATCHES "[$<>]")
        string(APPEND text "link\t${t}\t${l}\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/kit_target_graph.txt "${text}")
endfunction()
