#!/bin/bash
# setup.sh — everything a fresh Debian 12 machine needs to build and test the kit (run as root).
# Installs the cross compilers, Xvfb, CMake, Ninja and a CJK font, then builds, each once per
# machine and cached outside the clone:
#   - the third-party libraries from Debian 12's source packages, for both targets, keyed by the
#     source versions, the toolchain and the build script;
#   - Wine 10.0 in WoW64 mode (tools/build-wine.sh), which runs the 32-bit programs on this
#     64-bit-only kernel as well as the 64-bit ones, keyed by that script (it pins the source
#     version and holds the configure flags).
# A second run takes seconds. Prints DEPS=<library prefix root> and WINE=<wine prefix> last.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE_ROOT=${KIT_DEPS_CACHE:-/var/cache/qzkit-deps}
export DEBIAN_FRONTEND=noninteractive
mkdir -p "$CACHE_ROOT"
APT_WAIT=(-o DPkg::Lock::Timeout=900)   # another apt (a helper, unattended upgrades) may hold the lock

# Wine's run-time libraries are listed so that a cached Wine runs without its build dependencies.
need_pkgs="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64 binutils-mingw-w64 \
  libz-mingw-w64-dev cmake ninja-build googletest dpkg-dev python3 xvfb xauth x11-apps imagemagick \
  fonts-wqy-microhei libx11-6 libxext6 libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1 \
  libxcomposite1 libxfixes3 libxkbfile1 libxxf86vm1 libfreetype6 libfontconfig1 libgnutls30 libgl1"
missing=$(for p in $need_pkgs; do dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"; done)
if [ -n "$missing" ]; then
  echo "installing:" $missing >&2
  apt-get update -q >/dev/null
  apt-get install -y -q "${APT_WAIT[@]}" --no-install-recommends $missing >/dev/null
fi

# Debian 12's source packages come through a private apt configuration naming only bookworm's
# suites: the machine's own sources stay as they are, and a deb-src line there for a newer
# suite cannot hand us that suite's sources.
PRIV=$CACHE_ROOT/apt-bookworm
mkdir -p "$PRIV/src.d" "$PRIV/lists/partial" "$PRIV/cache/archives/partial"
MIRROR=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$MIRROR" ] || MIRROR=$(grep -hm1 -oE '^deb +(\[[^]]*\] +)?http[^ ]+/debian/?( |$)' /etc/apt/sources.list 2>/dev/null | awk '{print $NF}' || true)
[ -n "$MIRROR" ] || MIRROR=http://deb.debian.org/debian
SECURITY=$(awk '/^URIs:/ && $2 ~ /security/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$SECURITY" ] || SECURITY=http://deb.debian.org/debian-security
cat > "$PRIV/src.d/bookworm.sources" <<EOF
Types: deb-src
URIs: $MIRROR
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $SECURITY
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
APTSRC=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$PRIV/src.d"
        -o Dir::State::Lists="$PRIV/lists" -o Dir::Cache="$PRIV/cache"
        -o Dir::State::Status=/var/lib/dpkg/status -o APT::Sandbox::User=root)
if [ -z "$(find "$PRIV/lists" -maxdepth 1 -name '*Sources*' -mtime -7 2>/dev/null | head -1)" ]; then
  apt-get "${APTSRC[@]}" update -q >/dev/null
fi

srcver() { apt-cache "${APTSRC[@]}" showsrc --only-source "$1" | awk '/^Version:/{print $2}' | sort -V | tail -1; }
SOURCES=$(for p in curl nghttp2 cjson tinyxml minizip; do echo "$p=$(srcver $p)"; done)
KEY=$( { echo "$SOURCES"
         dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
                    mingw-w64-common libz-mingw-w64-dev googletest
         cat "$HERE"/build-deps.sh "$HERE"/../cmake/mingw-*.cmake; } | sha256sum | cut -c1-16)
DEPS=$CACHE_ROOT/$KEY
WINE_KEY=$(sha256sum "$HERE/build-wine.sh" | cut -c1-16)
WINE_DIR=$CACHE_ROOT/wine-$WINE_KEY

# Wine builds beside the libraries (it is the long one: about 11 minutes on 8 cores).
build_wine() {
  exec 8>"$CACHE_ROOT/.wine.lock"; flock 8
  if [ -f "$WINE_DIR/.complete" ]; then echo "wine cache hit: $WINE_DIR" >&2; return; fi
  echo "building Wine (WoW64) into $WINE_DIR" >&2
  local scratch=$CACHE_ROOT/wine-build
  rm -rf "$WINE_DIR" "$scratch"
  if ! bash "$HERE/build-wine.sh" "$WINE_DIR" "$scratch" > "$CACHE_ROOT/wine-build.log" 2>&1; then
    echo "Wine build FAILED; see $CACHE_ROOT/wine-build.log and $scratch/*.log" >&2; tail -20 "$CACHE_ROOT/wine-build.log" >&2
    return 1
  fi
  rm -rf "$scratch"; touch "$WINE_DIR/.complete"
}
build_wine & WINE_PID=$!

exec 9>"$CACHE_ROOT/.lock"; flock 9      # one builder per machine; the prefix holds absolute paths
if [ -f "$DEPS/.complete" ]; then
  echo "dependency cache hit: $DEPS" >&2
else
  echo "building dependencies into $DEPS" >&2
  rm -rf "$DEPS"; mkdir -p "$DEPS/src"
  (cd "$DEPS/src" && apt-get "${APTSRC[@]}" source -q $SOURCES >/dev/null 2>&1)
  BUILD_ROOT=$DEPS/build "$HERE"/build-deps.sh x86_64 "$DEPS/x86_64" "$DEPS/src" >&2 & P1=$!
  BUILD_ROOT=$DEPS/build "$HERE"/build-deps.sh i686   "$DEPS/i686"   "$DEPS/src" >&2 & P2=$!
  wait $P1; wait $P2
  rm -rf "$DEPS/src" "$DEPS/build"; touch "$DEPS/.complete"
fi
exec 9>&-
wait $WINE_PID
echo "DEPS=$DEPS"
echo "WINE=$WINE_DIR"
