# Tests of the patch engine (patch_engine/): list parsing, names, extraction, copies and
# merges in the test process; downloads, selections, progress messages and the failure roads
# through patch_driver against the loopback update server (update_server.py).
if(NOT TARGET patch_engine OR NOT TARGET kit_test_support)
  return()
endif()
find_program(KIT_PYTHON3 python3 NO_CMAKE_FIND_ROOT_PATH)
if(NOT KIT_PYTHON3)
  message(STATUS "patch engine download tests skipped: no python3")
endif()

add_library(patch_test_env STATIC ${CMAKE_CURRENT_LIST_DIR}/patch_env.cpp
            ${CMAKE_CURRENT_LIST_DIR}/app_dialogs.cpp)
target_include_directories(patch_test_env PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                           PRIVATE ${KIT_MINIZIP_INCLUDE})
target_link_libraries(patch_test_env PUBLIC kit_test_support launcher_core kit::minizip ws2_32)
target_compile_definitions(patch_test_env PRIVATE
  PATCH_TEST_PYTHON="${KIT_PYTHON3}"
  PATCH_TEST_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/update_server.py"
  PATCH_TEST_WORK_ROOT="${CMAKE_CURRENT_BINARY_DIR}/patch_work")

add_executable(patch_driver ${CMAKE_CURRENT_LIST_DIR}/patch_driver.cpp)
target_link_libraries(patch_driver PRIVATE patch_engine)
kit_unicode_entry(patch_driver)

kit_gtest(patch_list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/patch_list_test.cpp
          LIBS patch_engine patch_test_env)
kit_gtest(patch_progress_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/patch_progress_test.cpp
          LIBS patch_engine)
kit_gtest(patch_unpack_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/patch_unpack_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/patch_restore_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/patch_zip_extents_test.cpp LIBS patch_engine patch_test_env)

if(KIT_PYTHON3)
  # The engine's boxes are owned by the foreground window, which may be another test's box:
  # tests that show boxes run one at a time (label foreground).
  add_executable(patch_download_test ${CMAKE_CURRENT_LIST_DIR}/patch_download_test.cpp)
  target_link_libraries(patch_download_test PRIVATE patch_engine patch_test_env GTest::gtest
                        kit_gtest_main)
  add_dependencies(patch_download_test patch_driver)
  gtest_discover_tests(patch_download_test DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 180 RESOURCE_LOCK foreground_message_box
                                  LABELS foreground)
  kit_loopback_server_test(patch_update_server_abandoned ${CMAKE_CURRENT_LIST_DIR}/update_server.py)
endif()

# Entries of gigabytes, extracted in a process of their own so that its peak working set is the
# extraction's alone.
add_executable(patch_extract_probe ${CMAKE_CURRENT_LIST_DIR}/patch_extract_probe.cpp)
target_link_libraries(patch_extract_probe PRIVATE patch_engine)
kit_unicode_entry(patch_extract_probe)
kit_gtest(patch_unpack_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/patch_unpack_memory_test.cpp
          LIBS patch_engine patch_test_env kit::minizip TIMEOUT 600)
if(TARGET patch_unpack_memory_test)
  target_include_directories(patch_unpack_memory_test PRIVATE ${KIT_MINIZIP_INCLUDE})
  add_dependencies(patch_unpack_memory_test patch_extract_probe)
endif()
