#!/bin/bash
# configure.sh ARCH BUILD_DIR [cmake args...] — configure one cross build tree against the
# cached dependencies (tools/setup.sh must have run; it prints the prefix as DEPS=...).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
ARCH=$1; B=$2; shift 2
DEPS=${KIT_DEPS:-$(bash "$HERE/setup.sh" | sed -n 's/^DEPS=//p')}
cmake -G Ninja -S "$SRC" -B "$B" -DCMAKE_BUILD_TYPE=Release -Wno-dev \
      -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-$ARCH.cmake" -DCMAKE_FIND_ROOT_PATH="$DEPS/$ARCH" \
      -DCMAKE_INSTALL_PREFIX="$SRC/dist/$([ "$ARCH" = i686 ] && echo win32 || echo win64)" "$@" >/dev/null
