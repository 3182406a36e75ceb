# Tests of the launcher's shared layer (launcher/core). Each runs under Wine on real
# temporary installations; the process tests start launcher_probe copies from them.
if(NOT TARGET launcher_core)
  return()
endif()
add_library(launcher_core_test_util STATIC ${CMAKE_CURRENT_LIST_DIR}/core_test_util.cpp)
target_include_directories(launcher_core_test_util PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(launcher_core_test_util PUBLIC kit_test_support)

kit_gtest(launcher_core_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_text_test.cpp
          LIBS launcher_core)
kit_gtest(launcher_core_md5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_md5_test.cpp
          LIBS launcher_core launcher_core_test_util)
kit_gtest(launcher_core_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_file_test.cpp
          LIBS launcher_core launcher_core_test_util)
kit_gtest(launcher_core_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_process_test.cpp
          LIBS launcher_core launcher_core_test_util TIMEOUT 180)
kit_gtest(launcher_core_backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_backup_test.cpp
          LIBS launcher_core launcher_core_test_util TIMEOUT 180)
kit_gtest(launcher_core_update SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_update_test.cpp
          LIBS launcher_core launcher_core_test_util TIMEOUT 180)
kit_gtest(launcher_core_update_faults SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_update_faults_test.cpp
          LIBS launcher_core launcher_core_test_util TIMEOUT 180)
# Only the test build's launcher core ends at a file operation (launcher/core/CMakeLists.txt).
if(KIT_64 AND TARGET launcher_core_update_faults)
  target_compile_definitions(launcher_core_update_faults PRIVATE QZ_FILE_OP_KILL_POINT=1)
endif()
kit_gtest(launcher_core_update_states SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_update_states_test.cpp
          LIBS launcher_core launcher_core_test_util TIMEOUT 180)
# The same states once more where read-only files refuse writing, as they do for a user: as root
# Wine opens them for writing and the read-only states skip themselves.
add_test(NAME launcher_core_update_states_read_only
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_without_dac_override.sh
                 ${CMAKE_CURRENT_BINARY_DIR}/wineprefix-read-only ${KIT_WINE_LOADER}
                 ${CMAKE_BINARY_DIR}/wine-run.sh $<TARGET_FILE:launcher_core_update_states>)
set_tests_properties(launcher_core_update_states_read_only PROPERTIES TIMEOUT 600
                     SKIP_RETURN_CODE 77)
# The same for the read-only cases of the backup and the update.
foreach(twin backup:Install.ReadOnlyFilesAreBackedUpAndReplaced
        update:Update.ReadOnlyInstalledFileIsReplaced)
  string(REPLACE ":" ";" twin "${twin}")
  list(GET twin 0 suite)
  list(GET twin 1 filter)
  if(TARGET launcher_core_${suite})
    add_test(NAME launcher_core_${suite}_read_only
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_without_dac_override.sh
                     ${CMAKE_CURRENT_BINARY_DIR}/wineprefix-read-only-${suite} ${KIT_WINE_LOADER}
                     ${CMAKE_BINARY_DIR}/wine-run.sh $<TARGET_FILE:launcher_core_${suite}>
                     --gtest_filter=${filter})
    set_tests_properties(launcher_core_${suite}_read_only PROPERTIES TIMEOUT 300
                         SKIP_RETURN_CODE 77)
  endif()
endforeach()
if(TARGET launcher_probe)
  foreach(t launcher_core_file launcher_core_process launcher_core_update
          launcher_core_update_faults)
    add_dependencies(${t} launcher_probe)
  endforeach()
endif()

# The label own_prefix marks the tests below that run in a Wine prefix of their own and need
# nothing of the tree's: tools/test.sh starts them early, beside its own tests (they are long,
# and set the command's end; docs/testing.md).
# The launcher killed at many moments of an update, in a Wine prefix of its own (the test kills
# that prefix's server too), then started again; every file is checked by content. The two
# installations run as two tests, side by side, each with its own folder and prefix: one after
# the other they were the longest test in the emulated guest by far. A high COST starts them
# first in a parallel run.
if(TARGET qzLauncher AND TARGET fake_qzmain)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  # Moments spread over the unkilled run: ten in the x86_64 test build; six for the shipped
  # image, whose every start takes a minute or more where it runs emulated. Both still watch for
  # each phase the moments missed.
  set(kill_moments 10)
  if(NOT KIT_64)
    set(kill_moments 6)
  endif()
  foreach(scenario first later)
    add_test(NAME launcher_update_kill_${scenario}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/update_kill_test.py
                     ${CMAKE_BINARY_DIR}/wine-run.sh $<TARGET_FILE:qzLauncher>
                     $<TARGET_FILE:fake_qzmain>
                     ${CMAKE_CURRENT_BINARY_DIR}/update_kill_${scenario} ${scenario}
                     ${kill_moments})
    set_tests_properties(launcher_update_kill_${scenario} PROPERTIES TIMEOUT 1200 COST 10000
                         LABELS own_prefix)
  endforeach()
endif()

# The kill tests' own tool: what it kills of a prefix has ended before the next start. A host
# program, run once (in the x86_64 tree).
if(KIT_64)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME launcher_prefix_procs
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/wine_prefix_procs_test.py)
  set_tests_properties(launcher_prefix_procs PROPERTIES TIMEOUT 120)
endif()

# Generated states of an installation: sequences of updates, each met by a fault (a file
# missing, read-only or held; damage to the backup or to "version.ini"; a kill at the k-th file
# operation, also during the start that recovers; a second launcher; a full disk on a tmpfs the
# test mounts), run by the launcher in a Wine prefix of its own; the rule is checked after every
# update. Only the test build has the file-operation hooks; the shipped image's run says which
# faults it skips. UPDATE_SEQUENCES_SEED, _COUNT and _ONLY choose and replay a walk.
if(TARGET qzLauncher AND TARGET fake_qzmain AND TARGET launcher_probe)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(sequence_hooks)
  if(KIT_64)
    # The repair tool and its driver are built beside the launcher.
    set(sequence_hooks --hooks --repair-tools $<TARGET_FILE_DIR:qzLauncher>)
  endif()
  # The walk's two parts, the drawn sequences and the fixed ones after them, are two tests with
  # a folder and a prefix each: together they were the longest test of a parallel run by far,
  # ending it alone.
  foreach(part drawn fixed)
    add_test(NAME launcher_update_sequences_${part}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/update_sequences_test.py
                     ${sequence_hooks} --part ${part} ${CMAKE_BINARY_DIR}/wine-run.sh
                     $<TARGET_FILE:qzLauncher> $<TARGET_FILE:fake_qzmain>
                     $<TARGET_FILE:launcher_probe> ${CMAKE_CURRENT_BINARY_DIR}/update_sequences_${part})
    set_tests_properties(launcher_update_sequences_${part} PROPERTIES TIMEOUT 2400 COST 5000)
  endforeach()
  # The fixed part drives the repair tool's dialog, which once did not finish its repair in the
  # busiest minutes of the test command (its own tests' guests booting beside the early tests):
  # it runs with the rest of the suite.
  set_tests_properties(launcher_update_sequences_drawn PROPERTIES LABELS own_prefix)
endif()

# Two launchers on one installation: the second started while the first is held at a file
# operation of its update (the test build's pause point) waits for it and touches nothing, and
# takes over when the first is killed; in a Wine prefix of its own.
if(TARGET qzLauncher AND TARGET fake_qzmain)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME launcher_second_start
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/launcher_lock_test.py
                   ${CMAKE_BINARY_DIR}/wine-run.sh $<TARGET_FILE:qzLauncher>
                   $<TARGET_FILE:fake_qzmain> ${CMAKE_CURRENT_BINARY_DIR}/launcher_lock)
  set_tests_properties(launcher_second_start PROPERTIES TIMEOUT 900 LABELS own_prefix)
  if(NOT KIT_64)
    # Only the test build pauses at a file operation.
    set_tests_properties(launcher_second_start PROPERTIES DISABLED TRUE)
  endif()
endif()

# The update on a small tmpfs mounted for the test, the disk filled to leave each number of
# pages of the update's writes free; then room again and the next starts must converge.
if(TARGET qzLauncher AND TARGET fake_qzmain AND TARGET launcher_probe)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME launcher_update_disk_full
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/update_disk_full_test.py
                   ${CMAKE_BINARY_DIR}/wine-run.sh $<TARGET_FILE:qzLauncher>
                   $<TARGET_FILE:fake_qzmain> $<TARGET_FILE:launcher_probe>
                   ${CMAKE_CURRENT_BINARY_DIR}/update_disk_full)
  # Two minutes and more on the host: started with the other long walks, it does not end a
  # parallel run alone.
  set_tests_properties(launcher_update_disk_full PROPERTIES TIMEOUT 1500 COST 3000
                       LABELS own_prefix)
  if(NOT KIT_64)
    # Some two hundred starts: the x86_64 test build runs the same update code, ten times as
    # fast as the shipped image in the emulated guest.
    set_tests_properties(launcher_update_disk_full PROPERTIES DISABLED TRUE)
  endif()
endif()
