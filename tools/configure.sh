#!/bin/bash
# configure.sh ARCH BUILD_DIR [cmake args...] — configure one cross build tree against the
# cached dependencies and Wine (tools/setup.sh builds both and prints them as DEPS=..., WINE=...
# and RUN32=...; KIT_DEPS, KIT_WINE and KIT_RUN32 pass them in). The Wine need not be built yet:
# a tree builds with the libraries alone and needs Wine only to run its tests. On a host that
# runs no 32-bit code (RUN32=0) the i686 tree gets no Wine: it builds what ships and checks the
# images statically.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
ARCH=$1; B=$2; shift 2
if [ -z "${KIT_DEPS:-}" ] || [ -z "${KIT_WINE:-}" ] || [ -z "${KIT_RUN32:-}" ]; then
  source "$HERE/lib/proc.sh"
  OUT=$(bash "$HERE/setup.sh")
  KIT_DEPS=${KIT_DEPS:-$(kit_answer "$OUT" DEPS)}
  KIT_WINE=${KIT_WINE:-$(kit_answer "$OUT" WINE)}
  KIT_RUN32=${KIT_RUN32:-$(kit_answer "$OUT" RUN32)}
fi
LOADER=$KIT_WINE/bin/wine
[ "$ARCH" = i686 ] && [ "$KIT_RUN32" = 0 ] && LOADER=""
cmake -G Ninja -S "$SRC" -B "$B" -DCMAKE_BUILD_TYPE=Release -Wno-dev \
      -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-$ARCH.cmake" -DCMAKE_FIND_ROOT_PATH="$KIT_DEPS/$ARCH" \
      -DKIT_WINE="$LOADER" \
      -DCMAKE_INSTALL_PREFIX="$SRC/dist/$([ "$ARCH" = i686 ] && echo win32 || echo win64)" "$@" >/dev/null
