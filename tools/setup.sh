#!/bin/bash
# setup.sh [all|deps|wine|probe] — everything a fresh Debian 12 machine needs to build and test the
# kit (run as root). Installs the cross compilers, Xvfb, CMake, Ninja and a CJK font, then builds,
# each once per machine and cached outside the clone (KIT_DEPS_CACHE, default /var/cache/qzkit-deps):
#   deps: the third-party libraries from Debian 12's source packages, for both targets, keyed by
#         the source versions, the toolchain and the build script;
#   wine: Wine 10.0 in WoW64 mode (tools/build-wine.sh), keyed by that script (it pins the source
#         version and holds the configure flags), the architectures and the source revision
#         taken, proven before it is handed out: a throw-away prefix boots with a clean
#         environment and runs a tiny 64-bit program, and a 32-bit one where this host runs
#         32-bit code.
# "all" (the default) builds both side by side. The build trees need only the libraries, so
# tools/test.sh and tools/run.sh build them while "wine" is still running (tools/lib/prologue.sh).
# It also asks the kernel whether it runs 32-bit code at all (tools/probe/host32.c, once per
# set-up; "probe" asks only that): some hosts refuse it. There the shipped 32-bit images run in an
# emulated guest (qemu, Debian 12's kernel, an initramfs made and cached here: tools/lib/guest.sh),
# proven once by the "wine" half with a 32-bit program under Wine in the guest. KIT_NO_32BIT=1
# takes the road where no 32-bit program runs (the x86_64 test builds stand in) on any host;
# KIT_REQUIRE_32BIT=1 makes set-up fail rather than take it. A probe that cannot answer stops set-up.
# Source packages come from this machine's own Debian archive (its apt sources, either format:
# tools/lib/apt.sh), through private apt configurations, so its sources stay as they are.
# Prints, last: CACHE=<cache root>, HOST32=1|0 (and HOST32_WHY=), DEPS=<library prefix root>
# (deps, all), WINE=<wine prefix> (deps, wine, all), RUN32=1|0 and, with RUN32=0, WHY32=<why the
# host runs no 32-bit program>, ROAD=native|emulator|x86_64, and on the emulator road GUEST=<the
# guest's kernel and initramfs> and (wine, all) GUEST_PREFIX=<the booted prefix its jobs copy>.
# A second run takes seconds. Everything it started in the background ends with it, whether it
# ends well, fails or is interrupted.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib/proc.sh"
source "$HERE/lib/apt.sh"
source "$HERE/lib/host32.sh"
source "$HERE/lib/wine-env.sh"
source "$HERE/lib/guest.sh"
MODE=${1:-all}
case $MODE in all|deps|wine|probe) ;; *) echo "usage: setup.sh [all|deps|wine|probe]" >&2; exit 2 ;; esac
CACHE_ROOT=${KIT_DEPS_CACHE:-/var/cache/qzkit-deps}
export DEBIAN_FRONTEND=noninteractive
mkdir -p "$CACHE_ROOT"
APT_WAIT=(-o DPkg::Lock::Timeout=900)   # another apt (a helper, unattended upgrades) may hold the lock
trap kit_stop_spawned EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# a status line for whoever waits on this set-up (tools/lib/prologue.sh shows it)
status() { [ -z "${KIT_SETUP_STATUS:-}" ] || echo "$*" > "$KIT_SETUP_STATUS"; }

# missing_packages NAME... — those of the named packages that are not installed (one dpkg call)
missing_packages() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '$NF == "installed" {print $1}')
  local p; for p in "$@"; do grep -qxF "$p" <<<"$installed" || echo "$p"; done
}

# Wine's run-time libraries are listed so that a cached Wine runs without its build dependencies.
install_packages() {
  local need="g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64 binutils-mingw-w64 \
    libz-mingw-w64-dev cmake ninja-build googletest dpkg-dev gcc python3 xvfb xauth x11-apps imagemagick \
    fonts-wqy-microhei libx11-6 libxext6 libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1 \
    libxcomposite1 libxfixes3 libxkbfile1 libxxf86vm1 libfreetype6 libfontconfig1 libgnutls30 libgl1 \
    qemu-system-x86 busybox-static xz-utils"
  local missing
  missing=$(missing_packages $need)
  [ -n "$missing" ] || return 0
  kit_lock 6 "$CACHE_ROOT/.apt.lock" "the package install"   # "deps" and "wine" may run side by side
  missing=$(missing_packages $need)
  if [ -n "$missing" ]; then
    echo "installing:" $missing >&2
    kit_try "reading this machine's package lists (apt-get update)" apt-get update -q
    kit_try "installing the packages the kit builds with (apt-get install $(echo $missing))" \
      apt-get install -y -q "${APT_WAIT[@]}" --no-install-recommends $missing
  fi
  exec 6>&-
}

# HOST32=1 when the kernel runs 32-bit code. ROAD is how the shipped 32-bit programs run, chosen
# once per command (the first set-up's answer is handed to the others in KIT_SETUP_ROAD):
#   native    this host runs them (RUN32=1);
#   emulator  the kernel refuses 32-bit code, and they run in an emulated guest (tools/lib/guest.sh,
#             GUEST= names its kernel and initramfs);
#   x86_64    they do not run at all: KIT_NO_32BIT=1, or no guest can be made here (WHY32 says why);
#             the tests and the main job take the x86_64 test builds.
# RUN32=1 only on the native road; elsewhere WHY32 says why the host itself runs no 32-bit code.
answer_host32() {
  kit_host32 "$CACHE_ROOT" "$HERE/probe/host32.c" || exit 1
  RUN32=$HOST32 WHY32="" ROAD=native GUEST_DIR=""
  [ "$HOST32" = 1 ] || WHY32="this host's kernel runs no 32-bit code: $HOST32_WHY"
  if [ "${KIT_NO_32BIT:-0}" = 1 ]; then RUN32=0 ROAD=x86_64 WHY32="KIT_NO_32BIT=1 is set"
  elif [ "$HOST32" = 0 ]; then
    case ${KIT_SETUP_ROAD:-} in
      x86_64) ROAD=x86_64 WHY32=${KIT_SETUP_WHY32:-$WHY32} ;;
      *) if kit_guest_prepare "$CACHE_ROOT"; then ROAD=emulator
         else ROAD=x86_64 WHY32="$WHY32, and no emulated guest can be made here: $GUEST_WHY"; fi ;;
    esac
  fi
  if [ "${KIT_REQUIRE_32BIT:-0}" = 1 ] && [ "$ROAD" = x86_64 ]; then
    echo "KIT_REQUIRE_32BIT=1 is set, but the shipped 32-bit programs cannot run here: $WHY32." >&2
    exit 1
  fi
  # Wine is built with both halves on every host: where the kernel refuses 32-bit code, the
  # shipped images run in the emulated guest, under this same Wine (its 32-bit half is PE code
  # cross-compiled on the host; nothing 32-bit runs while it builds). The answer never depends
  # on KIT_NO_32BIT, so forcing that road never builds a second Wine.
  WINE_ARCHS=i386,x86_64
  WINE_KEY=wine-$(sha256sum "$HERE/build-wine.sh" | cut -c1-16)-${WINE_ARCHS//,/-}
}

# The Wine for this key, handed out as $CACHE_ROOT/$WINE_KEY: a link to the build of the revision
# the script pins when there is one, else to the newest revision built (a point release may have
# replaced the pinned one on the mirrors). Empty when none is built and proven-ready.
find_wine() {
  local link=$CACHE_ROOT/$WINE_KEY pinned d pick=""
  if [ -f "$link/.complete" ]; then echo "$link"; return; fi
  pinned=$(sed -n 's/^PINNED=\([^ ]*\).*/\1/p' "$HERE/build-wine.sh")
  [ -f "$link-r${pinned//\~/-}/.complete" ] && pick=$link-r${pinned//\~/-}
  [ -n "$pick" ] || pick=$(for d in "$link"-r*; do
                             case $d in *.failed) continue ;; esac
                             [ -f "$d/.complete" ] && echo "$d"; done | sort -V | tail -1)
  [ -n "$pick" ] || return 0
  ln -sfn "$(basename "$pick")" "$link.new.$$" && mv -T "$link.new.$$" "$link"
  echo "$link"
}

# The library versions Debian 12 serves now, and the cache key they give.
resolve_deps() {
  local NEWEST
  NEWEST=$(apt-cache "${APTOPT[@]}" showsrc --only-source curl nghttp2 cjson tinyxml minizip |
           awk '/^Package:/{p=$2} /^Version:/{print p, $2}' | sort -k1,1 -k2,2V)
  SOURCES=$(for p in curl nghttp2 cjson tinyxml minizip; do
              echo "$NEWEST" | awk -v p=$p '$1 == p {v=$2} END {if (v != "") print p "=" v}'; done)
  if [ "$(echo "$SOURCES" | grep -c =)" != 5 ]; then
    echo "set-up failed: Debian 12's source lists from $MIRROR name only these of curl, nghttp2, cjson, tinyxml and minizip: ${SOURCES:-none}" >&2
    exit 1
  fi
  local KEY
  KEY=$( { echo "$SOURCES"
           dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
                      mingw-w64-common libz-mingw-w64-dev googletest
           cat "$HERE"/build-deps.sh "$HERE"/../cmake/mingw-*.cmake; } | sha256sum | cut -c1-16)
  DEPS=$CACHE_ROOT/$KEY
}

deps() {
  # Debian 12's source packages come through a private apt configuration naming only bookworm's
  # suites: the machine's own sources stay as they are, and a deb-src line there for a newer
  # suite cannot hand us that suite's sources.
  kit_require_debian_mirror || exit 1
  local PRIV=$CACHE_ROOT/apt-bookworm text
  text=$(kit_debian_stanza deb-src "$MIRROR" "bookworm bookworm-updates")
  [ -z "$SECURITY" ] || text="$text"$'\n\n'$(kit_debian_stanza deb-src "$SECURITY" bookworm-security)
  kit_private_apt "$PRIV" bookworm "$text"
  local update=(kit_try "reading Debian 12's source lists from $MIRROR${SECURITY:+ and $SECURITY} (apt-get update)"
                apt-get "${APTOPT[@]}" update -q)
  if [ -z "$(find "$PRIV/lists" -maxdepth 1 -name '*Sources*' -mtime -7 2>/dev/null | head -1)" ]; then
    "${update[@]}" || exit 1
  fi
  resolve_deps
  kit_lock 9 "$CACHE_ROOT/.lock" "the libraries' build"   # one builder per machine; the prefix holds absolute paths
  if [ -f "$DEPS/.complete" ]; then
    echo "dependency cache hit: $DEPS" >&2
    exec 9>&-; return 0
  fi
  local src; src=$(mktemp -d "$CACHE_ROOT/deps-src.XXXXXX")
  if ! (cd "$src" && apt-get "${APTOPT[@]}" source -q $SOURCES) > "$src.log" 2>&1; then
    # A security update replaces a listed version on the mirror until the lists are read again.
    echo "the listed source versions ($(echo $SOURCES)) could not be fetched; reading the lists again" >&2
    "${update[@]}" || exit 1
    resolve_deps
    if [ -f "$DEPS/.complete" ]; then
      echo "dependency cache hit: $DEPS" >&2; rm -rf "$src" "$src.log"; exec 9>&-; return 0
    fi
    rm -rf "$src"; mkdir -p "$src"
    kit_try "fetching the libraries' source packages ($(echo $SOURCES)) from $MIRROR" \
      bash -c 'cd "$1" && shift && apt-get "$@"' _ "$src" "${APTOPT[@]}" source -q $SOURCES || exit 1
  fi
  rm -f "$src.log"
  echo "building dependencies into $DEPS" >&2
  rm -rf "$DEPS"; mkdir -p "$DEPS"; mv "$src" "$DEPS/src"
  # the two architectures side by side; when one fails or set-up is stopped, the other ends too
  kit_spawn env BUILD_ROOT="$DEPS/build" bash "$HERE"/build-deps.sh x86_64 "$DEPS/x86_64" "$DEPS/src" >&2; local P1=$KIT_LAST_SPAWNED
  kit_spawn env BUILD_ROOT="$DEPS/build" bash "$HERE"/build-deps.sh i686   "$DEPS/i686"   "$DEPS/src" >&2; local P2=$KIT_LAST_SPAWNED
  local rc1=0 rc2=0
  wait $P1 || rc1=$?
  [ $rc1 = 0 ] || kit_stop_spawned
  wait $P2 || rc2=$?
  if [ $rc1 != 0 ] || [ $rc2 != 0 ]; then
    echo "set-up failed: building the libraries (x86_64: exit $rc1, i686: exit $rc2); their logs are in $DEPS/build" >&2
    exit 1
  fi
  rm -rf "$DEPS/src" "$DEPS/build"; touch "$DEPS/.complete"
  exec 9>&-
}

# prove_wine: a throw-away prefix, booted with a clean environment (nothing of the caller's
# WINE* settings, no display), runs the proof program as 64-bit and, where this host runs 32-bit
# code, as 32-bit. What it proves is written to .proven, so a later run only proves what is new.
prove_wine() {
  local want="64"; [ "$HOST32" = 1 ] && want="64 32"
  local have=""; [ -f "$WINE_DIR/.proven" ] && have=$(cat "$WINE_DIR/.proven")
  local todo="" b
  for b in $want; do [[ " $have " == *" $b "* ]] || todo="$todo $b"; done
  [ -n "$todo" ] || return 0
  status "proving the Wine build"
  local t; t=$(mktemp -d /tmp/kit-wine-proof.XXXXXX)
  local E=(env -i HOME="$t" PATH=/usr/bin:/bin WINEPREFIX="$t/prefix" WINEDEBUG=-all
           WINEDLLOVERRIDES="$KIT_WINEDLLOVERRIDES")
  local ok=1 what=""
  if ! timeout 300 "${E[@]}" "$WINE_DIR/bin/wine" wineboot -i > "$t/boot.log" 2>&1; then
    ok=0 what="a new prefix did not boot"
  else
    for b in $todo; do
      local cc=x86_64-w64-mingw32-gcc; [ "$b" = 32 ] && cc=i686-w64-mingw32-gcc
      if ! "$cc" -O1 -o "$t/proof$b.exe" "$HERE/probe/wine-proof.c" >> "$t/boot.log" 2>&1; then
        ok=0 what="the $b-bit proof program did not build ($cc)"; break
      fi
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
    local real; real=$(readlink -f "$WINE_DIR")
    rm -rf "$t" "$real.failed"; mv "$real" "$real.failed"; rm -f "$WINE_DIR"
    return 1
  fi
  rm -rf "$t"
  echo $have > "$WINE_DIR/.proven"
  echo "Wine proven: a fresh prefix runs$(for b in $have; do printf ' %s-bit' "$b"; done) programs" >&2
}

# Wine is the long one (see the README for the times). It is built into a folder of its own and
# renamed into place, under its revision, only when complete: a build that was stopped or killed
# leaves nothing that a later set-up takes for a Wine.
wine() {
  status "waiting for another set-up's Wine build"
  kit_lock 8 "$CACHE_ROOT/.wine.lock" "the Wine build"
  status "looking for a built Wine"
  WINE_DIR=$(find_wine)
  if [ -n "$WINE_DIR" ]; then
    echo "wine cache hit: $WINE_DIR" >&2
  else
    local building=$CACHE_ROOT/$WINE_KEY.building scratch=$CACHE_ROOT/wine-build log=$CACHE_ROOT/wine-build.log
    echo "[$(date +%T)] building Wine ($WINE_ARCHS); log: $log" >&2
    status "building Wine"
    rm -rf "$building" "$scratch"
    if ! bash "$HERE/build-wine.sh" "$building" "$scratch" "$WINE_ARCHS" > "$log" 2>&1; then
      { echo "Wine build FAILED (the whole log: $log):"
        sed -n '/^FAILED/,$p' "$log" | head -20
        grep -q '^FAILED' "$log" || tail -20 "$log"; } >&2
      return 1
    fi
    local rev; rev=$(cat "$building/.revision"); rev=${rev//\~/-}
    touch "$building/.complete"
    rm -rf "$CACHE_ROOT/$WINE_KEY-r$rev" "$CACHE_ROOT/$WINE_KEY"
    mv "$building" "$CACHE_ROOT/$WINE_KEY-r$rev"
    rm -rf "$scratch"
    WINE_DIR=$(find_wine)
    echo "[$(date +%T)] Wine built: $CACHE_ROOT/$WINE_KEY-r$rev" >&2
  fi
  prove_wine
  if [ "$ROAD" = emulator ]; then
    # The guest is proven once per Wine: a 32-bit program runs there, in the prefix every job copies.
    status "proving the emulated guest (a Wine prefix made there: minutes, once)"
    kit_guest_prove "$WINE_DIR/bin/wine" "$CACHE_ROOT" || { echo "the emulated guest cannot run the shipped images (above)" >&2; return 1; }
  fi
  status "done"
  exec 8>&-
}

# The answer a caller reads. WINE is the same path whether the Wine is built yet or not (a
# deps-only set-up names where the "wine" half puts it), so the trees can be configured first.
answer() {
  echo "CACHE=$CACHE_ROOT"
  echo "HOST32=$HOST32"
  [ "$HOST32" = 1 ] || echo "HOST32_WHY=$HOST32_WHY"
  [ -z "${DEPS:-}" ] || echo "DEPS=$DEPS"
  echo "WINE=$CACHE_ROOT/$WINE_KEY"
  echo "RUN32=$RUN32"
  [ "$RUN32" = 1 ] || echo "WHY32=$WHY32"
  echo "ROAD=$ROAD"
  [ -z "$GUEST_DIR" ] || echo "GUEST=$GUEST_DIR"
  [ -z "${KIT_GUEST_PREFIX_TAR:-}" ] || echo "GUEST_PREFIX=$KIT_GUEST_PREFIX_TAR"
}

install_packages
answer_host32
if [ "$MODE" != wine ] && [ -z "${KIT_SETUP_HOST32:-}" ]; then
  case $ROAD in
    x86_64)
      { echo "NOTE: no 32-bit program runs here ($WHY32)."
        echo "      The 32-bit images are checked statically; the tests and the main job run the x86_64 test builds."; } >&2 ;;
    emulator)
      { echo "NOTE: no 32-bit program runs on this host ($WHY32)."
        echo "      The shipped 32-bit images run in an emulated guest ($(cat "$GUEST_DIR/kernel" 2>/dev/null), software emulation)."; } >&2 ;;
  esac
fi
case $MODE in
  probe) ;;
  deps)  deps ;;
  wine)  wine ;;
  all)   # the two halves side by side, sharing this set-up's one answer of the kernel probe
         kit_spawn env KIT_SETUP_HOST32="$HOST32" KIT_SETUP_HOST32_WHY="$HOST32_WHY" KIT_SETUP_ROAD="$ROAD" \
           KIT_SETUP_WHY32="$WHY32" bash "$HERE/setup.sh" wine \
           > "$CACHE_ROOT/.setup-wine.$$.out"
         WPID=$KIT_LAST_SPAWNED
         deps
         rc=0; wait $WPID || rc=$?
         rm -f "$CACHE_ROOT/.setup-wine.$$.out"
         [ $rc = 0 ] || exit 1 ;;
esac
answer
