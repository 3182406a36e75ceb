#!/bin/bash
# dead_code.sh [ARCH] [BUILD_DIR] — lists the kit's functions that no shipped program or library
# can reach: a tree of the deliverables alone (no tests), built with one section per function,
# whose link steps print every archive member they load (-t -t); tools/dead_code.py walks the
# loaded objects' relocations from each deliverable's own code (see there).
# Prints "dead: <function>  (<library>(<object>))" lines and a count.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
ARCH=${1:-x86_64}; B=${2:-$SRC/build/gc-$ARCH}
FLAGS="-Wl,-t -Wl,-t"
TRIPLE=$([ "$ARCH" = i686 ] && echo i686-w64-mingw32 || echo x86_64-w64-mingw32)
# Nothing inlined (-O0): a call the optimiser folded into its caller is still a call.
bash "$HERE/configure.sh" "$ARCH" "$B" -DKIT_TESTS=OFF -DCMAKE_CXX_FLAGS=-ffunction-sections \
  -DCMAKE_C_FLAGS=-ffunction-sections -DCMAKE_CXX_FLAGS_RELEASE=-O0 -DCMAKE_C_FLAGS_RELEASE=-O0 \
  "-DCMAKE_EXE_LINKER_FLAGS=$FLAGS" "-DCMAKE_SHARED_LINKER_FLAGS=$FLAGS"
DELIVERABLES="qzLauncher QzWebHelper lorvex LorvexApp Quellam vxprotocal qzLayoutView"
ninja -C "$B" -j4 $DELIVERABLES >/dev/null
# Linked again each time, so that the log holds every link's list of members.
rm -f "$B"/bin/{qzLauncher,QzWebHelper,LorvexApp,Quellam,qzLayoutView}.exe \
      "$B"/bin/{Lorvex,Lorvex64,vxprotocal}.dll
LOG=$B/dead_code_link.log
ninja -C "$B" -j1 $DELIVERABLES > "$LOG" 2>&1
python3 "$HERE/dead_code.py" "$B" "$LOG" "$TRIPLE"
