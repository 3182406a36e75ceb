#!/bin/bash
# build-deps.sh ARCH PREFIX SRC   (ARCH = x86_64 | i686)
# Static libs from Debian 12 source packages (apt-get source, debian patches applied).
set -euo pipefail
ARCH=$1; PREFIX=$2; SRC=$3
HERE=$(cd "$(dirname "$0")" && pwd)
TC=$HERE/../cmake/mingw-$ARCH.cmake
TRIPLE=$ARCH-w64-mingw32
B=${BUILD_ROOT:-$PWD/build-deps}/$ARCH
mkdir -p "$B" "$PREFIX/lib" "$PREFIX/include"
cm() { cmake -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$TC" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_FIND_ROOT_PATH="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@"; }
t() { local n=$1; shift; local s=$EPOCHREALTIME; "$@" > "$B/$n.log" 2>&1 || { echo "FAILED $n ($ARCH), see $B/$n.log"; tail -20 "$B/$n.log"; exit 1; }
      LC_ALL=C printf '%-8s %-7s %6.1f s\n' "$n" "$ARCH" "$(awk "BEGIN{print $EPOCHREALTIME - $s}")"; }

# nghttp2 1.52.0: HAVE_CLOCK_GETTIME=0, else (clock_gettime from winpthreads + GetTickCount64) -> undefined time_now_sec
b_nghttp2() { cm -S "$SRC"/nghttp2-1.52.0 -B "$B/nghttp2" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
                 -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF \
                 -DHAVE_CLOCK_GETTIME=0
              cmake --build "$B/nghttp2" && cmake --install "$B/nghttp2"; }
b_curl() { cm -S "$SRC"/curl-7.88.1 -B "$B/curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
              -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON \
              -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR=/usr/$TRIPLE/include -DZLIB_LIBRARY=/usr/$TRIPLE/lib/libz.a \
              -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$PREFIX/include" -DNGHTTP2_LIBRARY="$PREFIX/lib/libnghttp2.a" \
              -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB
           cmake --build "$B/curl" && cmake --install "$B/curl"; }
# cJSON: CUSTOM_COMPILER_FLAGS=OFF (else -fstack-protector-strong -> undefined __stack_chk_fail);
#        HIDDEN_SYMBOLS (else every cJSON_* gets __declspec(dllexport) and leaks into our DLL exports)
b_cjson() { cm -S "$SRC"/cjson-1.7.15 -B "$B/cjson" -DENABLE_CJSON_TEST=OFF -DENABLE_CJSON_UTILS=ON \
               -DENABLE_CUSTOM_COMPILER_FLAGS=OFF \
               -DENABLE_PUBLIC_SYMBOLS=OFF -DENABLE_HIDDEN_SYMBOLS=ON -DENABLE_LOCALES=ON
            cmake --build "$B/cjson" && cmake --install "$B/cjson"; }
b_tinyxml() { local o="$B/tinyxml"; mkdir -p "$o"; local s="$SRC"/tinyxml-2.6.2
              for f in tinyxml tinystr tinyxmlerror tinyxmlparser; do
                $TRIPLE-g++-posix -O2 -DTIXML_USE_STL -c "$s/$f.cpp" -o "$o/$f.o" & done; wait
              $TRIPLE-ar rcs "$PREFIX/lib/libtinyxml.a" "$o"/*.o
              cp "$s/tinyxml.h" "$s/tinystr.h" "$PREFIX/include/"; }
b_minizip() { local o="$B/minizip"; mkdir -p "$o" "$PREFIX/include/minizip"; local s="$SRC"/minizip-1.1
              for f in ioapi mztools unzip zip iowin32; do
                $TRIPLE-gcc-posix -O2 -c "$s/$f.c" -o "$o/$f.o" & done; wait
              $TRIPLE-ar rcs "$PREFIX/lib/libminizip.a" "$o"/*.o
              cp "$s"/{crypt,ioapi,mztools,unzip,zip,iowin32}.h "$PREFIX/include/minizip/"; }
# GoogleTest from Debian's googletest package (/usr/src/googletest); both trees run tests
b_gtest() { cm -S /usr/src/googletest -B "$B/gtest" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
            cmake --build "$B/gtest" && cmake --install "$B/gtest"; }
DEFAULT_LIBS="nghttp2 curl cjson tinyxml minizip gtest"
for lib in ${LIBS:-$DEFAULT_LIBS}; do t $lib b_$lib; done
