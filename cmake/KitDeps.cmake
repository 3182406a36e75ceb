# Third-party libraries, built static from Debian's sources by tools/setup.sh and found
# through CMAKE_FIND_ROOT_PATH. Each becomes one kit:: target.
find_package(ZLIB REQUIRED)   # libz.a: ZLIB_USE_STATIC_LIBS is set by the toolchain file

find_package(CURL CONFIG QUIET)
if(CURL_FOUND)
  add_library(kit::curl INTERFACE IMPORTED)
  target_link_libraries(kit::curl INTERFACE CURL::libcurl)
  target_compile_definitions(kit::curl INTERFACE CURL_STATICLIB)
endif()

find_package(cJSON CONFIG QUIET)
if(cJSON_FOUND)
  add_library(kit::cjson INTERFACE IMPORTED)
  target_include_directories(kit::cjson INTERFACE ${CJSON_INCLUDE_DIRS})
  # hidden symbols: cJSON's functions must never show up among a DLL's exports
  target_compile_definitions(kit::cjson INTERFACE CJSON_HIDE_SYMBOLS)
  target_link_libraries(kit::cjson INTERFACE cjson)
endif()

find_library(KIT_TINYXML_LIB tinyxml)
if(KIT_TINYXML_LIB)
  add_library(kit::tinyxml INTERFACE IMPORTED)
  target_link_libraries(kit::tinyxml INTERFACE ${KIT_TINYXML_LIB})
  target_compile_definitions(kit::tinyxml INTERFACE TIXML_USE_STL)
endif()

find_library(KIT_MINIZIP_LIB minizip)
if(KIT_MINIZIP_LIB)
  add_library(kit::minizip INTERFACE IMPORTED)
  target_link_libraries(kit::minizip INTERFACE ${KIT_MINIZIP_LIB} ZLIB::ZLIB)
endif()
