#!/bin/bash
# configure.sh ARCH BUILD_DIR [cmake args...] — configure one cross build tree against the
# cached dependencies and Wine (tools/setup.sh builds both and prints them as DEPS=... and
# WINE=...; KIT_DEPS and KIT_WINE pass them in).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
ARCH=$1; B=$2; shift 2
if [ -z "${KIT_DEPS:-}" ] || [ -z "${KIT_WINE:-}" ]; then
  OUT=$(bash "$HERE/setup.sh")
  KIT_DEPS=${KIT_DEPS:-$(echo "$OUT" | sed -n 's/^DEPS=//p')}
  KIT_WINE=${KIT_WINE:-$(echo "$OUT" | sed -n 's/^WINE=//p')}
fi
LOADER=""; [ -f "$KIT_WINE/.complete" ] && LOADER=$KIT_WINE/bin/wine
cmake -G Ninja -S "$SRC" -B "$B" -DCMAKE_BUILD_TYPE=Release -Wno-dev \
      -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-$ARCH.cmake" -DCMAKE_FIND_ROOT_PATH="$KIT_DEPS/$ARCH" \
      -DKIT_WINE="$LOADER" \
      -DCMAKE_INSTALL_PREFIX="$SRC/dist/$([ "$ARCH" = i686 ] && echo win32 || echo win64)" "$@" >/dev/null
