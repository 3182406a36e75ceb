#!/bin/bash
# setup.sh [all|deps|wine] — everything a fresh Debian 12 machine needs to build and test the kit
# (run as root). Installs the cross compilers, Xvfb, CMake, Ninja and a CJK font, then builds,
# each once per machine and cached outside the clone:
#   deps: the third-party libraries from Debian 12's source packages, for both targets, keyed by
#         the source versions, the toolchain and the build script;
#   wine: Wine 10.0 in WoW64 mode (tools/build-wine.sh), keyed by that script (it pins the source
#         version and holds the configure flags), proven before it is handed out: a throw-away
#         prefix boots with a clean environment and runs a tiny 64-bit program, and a 32-bit one
#         where this host runs 32-bit code.
# "all" (the default) builds both side by side. The build trees need only the libraries, so
# tools/test.sh and tools/run.sh build them while "wine" is still running.
# It also asks the kernel whether it runs 32-bit code at all (tools/probe/host32.c): some hosts
# refuse it, and there no 32-bit program can run under any Wine. KIT_NO_32BIT=1 gives the same
# answer on any host.
# Prints, last: DEPS=<library prefix root> (deps, all), WINE=<wine prefix>, RUN32=1|0 and,
# with RUN32=0, WHY32=<why no 32-bit program runs>.
# A second run takes seconds.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
MODE=${1:-all}
case $MODE in all|deps|wine) ;; *) echo "usage: setup.sh [all|deps|wine]" >&2; exit 2 ;; esac
CACHE_ROOT=${KIT_DEPS_CACHE:-/var/cache/qzkit-deps}
export DEBIAN_FRONTEND=noninteractive
mkdir -p "$CACHE_ROOT"
APT_WAIT=(-o DPkg::Lock::Timeout=900)   # another apt (a helper, unattended upgrades) may hold the lock

# Wine's run-time libraries are listed so that a cached Wine runs without its build dependencies.
install_packages() {
  local need="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64 binutils-mingw-w64 \
    libz-mingw-w64-dev cmake ninja-build googletest dpkg-dev gcc python3 xvfb xauth x11-apps imagemagick \
    fonts-wqy-microhei libx11-6 libxext6 libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1 \
    libxcomposite1 libxfixes3 libxkbfile1 libxxf86vm1 libfreetype6 libfontconfig1 libgnutls30 libgl1"
  exec 6>"$CACHE_ROOT/.apt.lock"; flock 6   # "deps" and "wine" may run side by side
  local missing
  missing=$(for p in $need; do dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"; done)
  if [ -n "$missing" ]; then
    echo "installing:" $missing >&2
    apt-get update -q >/dev/null
    apt-get install -y -q "${APT_WAIT[@]}" --no-install-recommends $missing >/dev/null
  fi
  exec 6>&-
}

# HOST32=1 when the kernel runs 32-bit code, which decides what Wine is built; RUN32=1 when the
# 32-bit programs are to run (HOST32, unless KIT_NO_32BIT=1); else WHY32 says why not.
probe_host32() {
  HOST32=1 RUN32=1 WHY32=""
  local bin=$CACHE_ROOT/host32-$(sha256sum "$HERE/probe/host32.c" | cut -c1-16)
  [ -x "$bin" ] || gcc -O1 -o "$bin" "$HERE/probe/host32.c"
  local answer
  if ! answer=$("$bin"); then
    answer=${answer#no (}
    HOST32=0 RUN32=0 WHY32="this host's kernel runs no 32-bit code: ${answer%)}"
  fi
  if [ "${KIT_NO_32BIT:-0}" = 1 ]; then RUN32=0 WHY32="KIT_NO_32BIT=1 is set"; fi
  # Where no 32-bit code can run, Wine is built without its 32-bit half.
  WINE_ARCHS=i386,x86_64
  [ $HOST32 = 1 ] || WINE_ARCHS=x86_64
  WINE_DIR=$CACHE_ROOT/wine-$(sha256sum "$HERE/build-wine.sh" | cut -c1-16)-${WINE_ARCHS//,/-}
}

deps() {
  # Debian 12's source packages come through a private apt configuration naming only bookworm's
  # suites: the machine's own sources stay as they are, and a deb-src line there for a newer
  # suite cannot hand us that suite's sources.
  local PRIV=$CACHE_ROOT/apt-bookworm
  mkdir -p "$PRIV/src.d" "$PRIV/lists/partial" "$PRIV/cache/archives/partial"
  local MIRROR SECURITY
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
  local APTSRC=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$PRIV/src.d"
          -o Dir::State::Lists="$PRIV/lists" -o Dir::Cache="$PRIV/cache"
          -o Dir::State::Status=/var/lib/dpkg/status -o APT::Sandbox::User=root)
  if [ -z "$(find "$PRIV/lists" -maxdepth 1 -name '*Sources*' -mtime -7 2>/dev/null | head -1)" ]; then
    apt-get "${APTSRC[@]}" update -q >/dev/null
  fi
  # every version in one call: the lists are read once
  local SOURCES
  local NEWEST; NEWEST=$(apt-cache "${APTSRC[@]}" showsrc --only-source curl nghttp2 cjson tinyxml minizip |
            awk '/^Package:/{p=$2} /^Version:/{print p, $2}' | sort -k1,1 -k2,2V)
  SOURCES=$(for p in curl nghttp2 cjson tinyxml minizip; do
              echo "$NEWEST" | awk -v p=$p '$1 == p {v=$2} END {if (v != "") print p "=" v}'; done)
  [ "$(echo "$SOURCES" | wc -l)" = 5 ] || { echo "source versions not found: $SOURCES" >&2; exit 1; }
  local KEY
  KEY=$( { echo "$SOURCES"
           dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
                      mingw-w64-common libz-mingw-w64-dev googletest
           cat "$HERE"/build-deps.sh "$HERE"/../cmake/mingw-*.cmake; } | sha256sum | cut -c1-16)
  DEPS=$CACHE_ROOT/$KEY
  exec 9>"$CACHE_ROOT/.lock"; flock 9      # one builder per machine; the prefix holds absolute paths
  if [ -f "$DEPS/.complete" ]; then
    echo "dependency cache hit: $DEPS" >&2
  else
    echo "building dependencies into $DEPS" >&2
    rm -rf "$DEPS"; mkdir -p "$DEPS/src"
    (cd "$DEPS/src" && apt-get "${APTSRC[@]}" source -q $SOURCES >/dev/null 2>&1)
    BUILD_ROOT=$DEPS/build "$HERE"/build-deps.sh x86_64 "$DEPS/x86_64" "$DEPS/src" >&2 & local P1=$!
    BUILD_ROOT=$DEPS/build "$HERE"/build-deps.sh i686   "$DEPS/i686"   "$DEPS/src" >&2 & local P2=$!
    wait $P1; wait $P2
    rm -rf "$DEPS/src" "$DEPS/build"; touch "$DEPS/.complete"
  fi
  exec 9>&-
}

# prove_wine: a throw-away prefix, booted with a clean environment (nothing of the caller's
# WINE* settings, no display), runs the proof program as 64-bit and, where this host runs 32-bit
# code, as 32-bit. What it proves is written to .proven, so a later run only proves what is new.
prove_wine() {
  local want="64"; [ "$RUN32" = 1 ] && want="64 32"
  local have=""; [ -f "$WINE_DIR/.proven" ] && have=$(cat "$WINE_DIR/.proven")
  local todo="" b
  for b in $want; do [[ " $have " == *" $b "* ]] || todo="$todo $b"; done
  [ -n "$todo" ] || return 0
  local t; t=$(mktemp -d /tmp/kit-wine-proof.XXXXXX)
  local E=(env -i HOME="$t" PATH=/usr/bin:/bin WINEPREFIX="$t/prefix" WINEDEBUG=-all
           WINEDLLOVERRIDES="mscoree,mshtml=")
  local ok=1 what=""
  if ! timeout 300 "${E[@]}" "$WINE_DIR/bin/wine" wineboot -i > "$t/boot.log" 2>&1; then
    ok=0 what="a new prefix did not boot"
  else
    for b in $todo; do
      local cc=x86_64-w64-mingw32-gcc; [ "$b" = 32 ] && cc=i686-w64-mingw32-gcc
      "$cc" -O1 -o "$t/proof$b.exe" "$HERE/probe/wine-proof.c"
      local out; out=$(timeout 120 "${E[@]}" "$WINE_DIR/bin/wine" "$t/proof$b.exe" 2>>"$t/boot.log" | tr -d '\r' || true)
      if [ "$out" != "wine proof $b-bit: ok" ]; then ok=0 what="the $b-bit proof program printed \"${out:-nothing}\""; break; fi
      have="$have $b"
    done
  fi
  timeout 60 "${E[@]}" "$WINE_DIR/bin/wineserver" -k >/dev/null 2>&1 || true
  if [ $ok = 0 ]; then
    { echo "The Wine built in $WINE_DIR does not work: $what."
      echo "What it printed:"; tail -15 "$t/boot.log"
      echo "It is set aside; the next set-up builds it again (log: $CACHE_ROOT/wine-build.log)."; } >&2
    rm -rf "$t" "$WINE_DIR.failed"; mv "$WINE_DIR" "$WINE_DIR.failed"
    return 1
  fi
  rm -rf "$t"
  echo $have > "$WINE_DIR/.proven"
  echo "Wine proven: a fresh prefix runs$(for b in $have; do printf ' %s-bit' "$b"; done) programs" >&2
}

# Wine is the long one (see the README for the times).
wine() {
  exec 8>"$CACHE_ROOT/.wine.lock"; flock 8
  if [ -f "$WINE_DIR/.complete" ]; then
    echo "wine cache hit: $WINE_DIR" >&2
  else
    echo "building Wine ($WINE_ARCHS) into $WINE_DIR; log: $CACHE_ROOT/wine-build.log" >&2
    local scratch=$CACHE_ROOT/wine-build
    rm -rf "$WINE_DIR" "$scratch"
    if ! bash "$HERE/build-wine.sh" "$WINE_DIR" "$scratch" "$WINE_ARCHS" > "$CACHE_ROOT/wine-build.log" 2>&1; then
      echo "Wine build FAILED; see $CACHE_ROOT/wine-build.log and $scratch/*.log" >&2; tail -20 "$CACHE_ROOT/wine-build.log" >&2
      return 1
    fi
    rm -rf "$scratch"; touch "$WINE_DIR/.complete"
  fi
  prove_wine
  exec 8>&-
}

install_packages
probe_host32
if [ "$MODE" != wine ] && [ "$RUN32" = 0 ]; then
  { echo "NOTE: no 32-bit program runs here ($WHY32)."
    echo "      The 32-bit images are checked statically; the tests and the main job run the x86_64 test builds."; } >&2
fi
case $MODE in
  deps) deps ;;
  wine) wine ;;
  all)  wine & WPID=$!
        deps
        wait $WPID ;;
esac
[ "$MODE" = wine ] || echo "DEPS=$DEPS"
echo "WINE=$WINE_DIR"
echo "RUN32=$RUN32"
[ "$RUN32" = 1 ] || echo "WHY32=$WHY32"
