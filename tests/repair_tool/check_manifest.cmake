# cmake -DFILE=<image> -P check_manifest.cmake
# The repair tool's embedded manifest asks for administrator rights and for version 6 of the
# common controls (its progress bar). windres stores the manifest as it is, so its text can be
# read straight from the image.
file(STRINGS "${FILE}" lines REGEX "requestedExecutionLevel|Common-Controls")
string(JOIN "\n" text ${lines})
if(NOT text MATCHES "level=\"requireAdministrator\"")
  message(FATAL_ERROR "${FILE}: no requireAdministrator execution level in its manifest")
endif()
if(NOT text MATCHES "Microsoft\\.Windows\\.Common-Controls\"[ \t\r\n]+version=\"6\\.0\\.0\\.0\"")
  message(FATAL_ERROR "${FILE}: no dependency on the version 6 common controls")
endif()
message(STATUS "${FILE}: manifest ok")
