#!/bin/bash
# setup.sh — everything a fresh Debian 12 machine needs to build and test the kit (run as root).
# Installs the cross compilers, Wine and Xvfb, then builds the third-party libraries from Debian's
# source packages for both targets. The built libraries are cached outside the clone, keyed by the
# source versions, the toolchain and the build script, so a second run takes seconds.
# Prints the dependency prefix root (DEPS=...) as its last line.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE_ROOT=${KIT_DEPS_CACHE:-/var/cache/qzkit-deps}
export DEBIAN_FRONTEND=noninteractive

# deb-src: apt-get source needs it; Debian 12 images ship deb822 files with only "Types: deb".
enable_deb_src() {
  local f changed=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    if grep -q '^Types: deb$' "$f" && grep -q 'debian' "$f"; then
      sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"; changed=1
    fi
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb http' /etc/apt/sources.list \
     && ! grep -q '^deb-src' /etc/apt/sources.list; then
    sed -n 's/^deb \(http.*\)/deb-src \1/p' /etc/apt/sources.list >> /etc/apt/sources.list; changed=1
  fi
  echo $changed
}

need_pkgs="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64 wine wine64 xvfb xauth \
  libz-mingw-w64-dev cmake ninja-build googletest dpkg-dev python3 binutils-mingw-w64"
changed=$(enable_deb_src)
missing=$(for p in $need_pkgs; do dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"; done)
if [ -n "$missing" ] || [ "$changed" = 1 ] || ! apt-cache showsrc curl >/dev/null 2>&1 \
   || [ -z "$(apt-cache showsrc --only-source curl 2>/dev/null)" ]; then
  apt-get update -q >/dev/null
fi
if [ -n "$missing" ]; then
  echo "installing:" $missing >&2
  apt-get install -y -q --no-install-recommends $missing >/dev/null
fi

srcver() { apt-cache showsrc --only-source "$1" | awk '/^Version:/{print $2}' | sort -V | tail -1; }
KEY=$( { for p in curl nghttp2 cjson tinyxml minizip; do echo "$p=$(srcver $p)"; done
         dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
                    mingw-w64-common libz-mingw-w64-dev googletest
         cat "$HERE"/build-deps.sh "$HERE"/../cmake/mingw-*.cmake; } | sha256sum | cut -c1-16)
DEPS=$CACHE_ROOT/$KEY
mkdir -p "$CACHE_ROOT"
exec 9>"$CACHE_ROOT/.lock"; flock 9      # one builder per machine; the prefix holds absolute paths
if [ -f "$DEPS/.complete" ]; then
  echo "dependency cache hit: $DEPS" >&2
else
  echo "building dependencies into $DEPS" >&2
  rm -rf "$DEPS"; mkdir -p "$DEPS/src"
  (cd "$DEPS/src" && apt-get source -q curl nghttp2 cjson tinyxml minizip >/dev/null 2>&1)
  BUILD_ROOT=$DEPS/build "$HERE"/build-deps.sh x86_64 "$DEPS/x86_64" "$DEPS/src" >&2 & P1=$!
  BUILD_ROOT=$DEPS/build "$HERE"/build-deps.sh i686   "$DEPS/i686"   "$DEPS/src" >&2 & P2=$!
  wait $P1; wait $P2
  rm -rf "$DEPS/src" "$DEPS/build"; touch "$DEPS/.complete"
fi
exec 9>&-
echo "DEPS=$DEPS"
