# cmake -DFILE=<image> -DLEVEL=<execution level> [-DCOMMON_CONTROLS=ON] -P check_manifest.cmake
# The program's embedded manifest asks for the given execution level and, with COMMON_CONTROLS,
# for version 6 of the common controls. windres stores the manifest as it is, so its text can
# be read straight from the image.
file(STRINGS "${FILE}" lines REGEX "requestedExecutionLevel|Common-Controls")
string(JOIN "\n" text ${lines})
if(NOT text MATCHES "level=\"${LEVEL}\"")
  message(FATAL_ERROR "${FILE}: no ${LEVEL} execution level in its manifest")
endif()
if(COMMON_CONTROLS AND NOT text MATCHES "Microsoft\\.Windows\\.Common-Controls\"[ \t\r\n]+version=\"6\\.0\\.0\\.0\"")
  message(FATAL_ERROR "${FILE}: no dependency on the version 6 common controls")
endif()
message(STATUS "${FILE}: manifest ok")
