#!/bin/bash
# configure.sh ARCH BUILD_DIR [cmake args...] — configure one cross build tree against the
# cached dependencies and Wine (tools/setup.sh builds both and prints them as DEPS=..., WINE=...
# and ROAD=...; KIT_DEPS, KIT_WINE and KIT_ROAD pass them in, or KIT_RUN32 for the native road or
# none). The Wine need not be built yet: a tree builds with the libraries alone and needs Wine only
# to run its tests. Where no 32-bit program runs at all (ROAD=x86_64) the i686 tree gets no Wine:
# it builds what ships and checks the images statically. On the emulator road it gets the same
# Wine as natively, and its suite runs in the emulated guest (tools/test.sh).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
ARCH=$1; B=$2; shift 2
# a tree is named by its real folder: a build root of the test command's own tests links to the
# command's trees, which must stay as they are configured
mkdir -p "$B"; B=$(cd "$B" && pwd -P)
if [ -z "${KIT_ROAD:-}" ] && [ -n "${KIT_RUN32:-}" ]; then
  KIT_ROAD=native; [ "$KIT_RUN32" = 1 ] || KIT_ROAD=x86_64
fi
if [ -z "${KIT_DEPS:-}" ] || [ -z "${KIT_WINE:-}" ] || [ -z "${KIT_ROAD:-}" ]; then
  source "$HERE/lib/proc.sh"
  OUT=$(bash "$HERE/setup.sh")
  KIT_DEPS=${KIT_DEPS:-$(kit_answer "$OUT" DEPS)}
  KIT_WINE=${KIT_WINE:-$(kit_answer "$OUT" WINE)}
  KIT_ROAD=${KIT_ROAD:-$(kit_answer "$OUT" ROAD)}
fi
LOADER=$KIT_WINE/bin/wine
[ "$ARCH" = i686 ] && [ "$KIT_ROAD" = x86_64 ] && LOADER=""
ARGS=(-G Ninja -S "$SRC" -B "$B" -DCMAKE_BUILD_TYPE=Release -Wno-dev
      -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-$ARCH.cmake" -DCMAKE_FIND_ROOT_PATH="$KIT_DEPS/$ARCH"
      -DKIT_WINE="$LOADER"
      -DCMAKE_INSTALL_PREFIX="$SRC/dist/$([ "$ARCH" = i686 ] && echo win32 || echo win64)" "$@")
# A tree configured before with these very arguments, by this CMake, is left as it is: ninja runs
# CMake again by itself when a CMakeLists.txt, a script it read or a folder it globbed changes.
# Running it here all the same costs seconds in every nested run of the commands, and rewrites
# every test list's include file (a plain write) under a suite that may be reading them.
STAMP=$B/.kit-configured
WANT="$(cmake --version | head -1) $(printf '%q ' "${ARGS[@]}")"
if [ -f "$B/build.ninja" ] && [ -f "$B/CMakeCache.txt" ] && [ "$(cat "$STAMP" 2>/dev/null)" = "$WANT" ]; then
  exit 0
fi
rm -f "$STAMP"
cmake "${ARGS[@]}" >/dev/null
printf '%s\n' "$WANT" > "$STAMP"
