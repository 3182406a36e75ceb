# qzLauncher tests: its pieces on their own, and the program end to end on sample installations.
if(NOT TARGET launcher_app OR NOT TARGET fake_qzmain OR NOT TARGET kit_test_support)
  return()
endif()
add_library(launcher_app_test_support STATIC app_install.cpp app_dialogs.cpp app_debug_trace.cpp)
target_link_libraries(launcher_app_test_support PUBLIC kit_test_support launcher_core)
target_include_directories(launcher_app_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

kit_gtest(launcher_app_units SOURCES app_units_test.cpp
          LIBS launcher_app launcher_app_test_support)
add_dependencies(launcher_app_units fake_qzmain)

# The launcher's message boxes are owned by whatever window is in the foreground, which may be
# another test's box: when that one closes, Windows takes the owned box with it before it can be
# read. Tests that show boxes therefore run one at a time (label foreground: tools/test.sh starts
# that chain early).
add_executable(launcher_app_e2e app_launcher_e2e_test.cpp app_converge_e2e_test.cpp
               app_recovery_e2e_test.cpp)
target_link_libraries(launcher_app_e2e PRIVATE launcher_app_test_support GTest::gtest
                      kit_gtest_main)
add_dependencies(launcher_app_e2e fake_qzmain qzLauncher)
gtest_discover_tests(launcher_app_e2e DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                     PROPERTIES TIMEOUT 180 RESOURCE_LOCK foreground_message_box
                                LABELS foreground)
