#!/bin/bash
# build-wine.sh PREFIX BUILD [ARCHS] — Wine 10.0 (Debian trixie's source package) built on Debian 12
# (bookworm), amd64, installed into PREFIX; BUILD is scratch space. ARCHS is "i386,x86_64" (the
# default: "new WoW64" mode, where 32-bit PE code runs inside a 64-bit Unix process, with no
# 32-bit Linux libraries; one loader, PREFIX/bin/wine, runs 32-bit and 64-bit programs) or
# "x86_64" (64-bit programs only, for a host whose kernel runs no 32-bit code: there the 32-bit
# half would never load, and it is half of the build). About 25 minutes on 8 cores for both,
# 400 MB; the prefix is relocatable. Run as root by tools/setup.sh, which caches PREFIX keyed by
# this script (the pinned source version and the configure flags are in it), ARCHS and the
# source revision taken, which this script writes to PREFIX/.revision.
# Each phase prints one "[time] phase" line; the make phase also writes the number of objects it
# will build to BUILD/make.total, so a waiting set-up can tell how far it is (BUILD/make.log).
# A phase that fails says so, with the first error of the log that holds it and that log's path.
set -euo pipefail
PREFIX=$1
BUILD=$2
ARCHS=${3:-i386,x86_64}
JOBS=${JOBS:-$(nproc)}
PINNED=10.0~repack-6     # the source revision this build was made with; a point release may replace it
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/lib/apt.sh"
export DEBIAN_FRONTEND=noninteractive
t() { echo "[$(date +%T)] $*"; }
T0=$(date +%s)

# fail WHAT LOG — the phase WHAT failed: the first error of LOG (a compiler's or make's, apt's),
# its path, and its last lines.
fail() {
  local what=$1 log=$2 first
  first=$(grep -m1 -nE '(^|[^[:alnum:]_])(error|Error|ERROR)( [0-9]+)?:|\*\*\*|^E: |[Ff]atal|No such file|not found|Permission denied' "$log" 2>/dev/null || true)
  echo "FAILED: $what"
  [ -z "$first" ] || echo "first error: ${log}:${first}"
  echo "log: $log; its last lines:"
  tail -12 "$log" 2>/dev/null | sed 's/^/  | /'
  exit 1
}
# step WHAT LOG COMMAND... — runs a phase's command with its output in LOG; fails with WHAT.
step() { local what=$1 log=$2; shift 2; "$@" > "$log" 2>&1 || fail "$what" "$log"; }

mkdir -p "$BUILD" && cd "$BUILD"
t "build dependencies (bookworm)"
step "installing Wine's build dependencies from this machine's apt sources" "$BUILD/apt-install.log" \
  apt-get install -y -q -o DPkg::Lock::Timeout=900 --no-install-recommends \
  dpkg-dev gcc-mingw-w64-i686 gcc-mingw-w64-x86-64 flex bison autoconf automake gettext libgettextpo-dev \
  icoutils imagemagick librsvg2-bin fontforge-nox khronos-api unicode-data libvulkan-dev libxml-libxml-perl \
  lzma sharutils unzip pkg-config libx11-dev libxext-dev libxrender-dev libxrandr-dev libxi-dev libxcursor-dev \
  libxinerama-dev libxcomposite-dev libxfixes-dev libxkbfile-dev libxxf86vm-dev libfreetype-dev \
  libfontconfig-dev libgnutls28-dev libgl-dev

# A private apt configuration for trixie, so the system's sources and package lists stay untouched:
# the archive this machine already uses for bookworm, asked for trixie instead.
kit_require_debian_mirror || exit 1
kit_private_apt "$BUILD/apt" trixie "$(kit_debian_stanza "deb deb-src" "$MIRROR" trixie)"
t "apt update (private trixie lists from $MIRROR)"
step "reading trixie's package lists from $MIRROR (apt-get update)" "$BUILD/apt-update.log" \
  apt-get "${APTOPT[@]}" update
REV=$PINNED
t "wine source $REV + data packages from trixie"
rm -f wine_*.dsc wine_*.tar.* wine_*.debian.tar.*
if ! apt-get "${APTOPT[@]}" source --download-only "wine=$PINNED" > apt-source.log 2>&1; then
  # A point release replaces the pinned revision on the mirrors; take trixie's current 10.0 one.
  REV=$(apt-cache "${APTOPT[@]}" showsrc wine 2>/dev/null | awk '/^Version: 10\.0~repack-/ {print $2}' | sort -V | tail -1)
  [ -n "$REV" ] || fail "fetching Wine's source: trixie at $MIRROR serves neither wine $PINNED nor any 10.0~repack revision" apt-source.log
  t "wine $PINNED is no longer served by $MIRROR; taking trixie's current revision $REV"
  step "fetching Wine's source package wine=$REV from $MIRROR" apt-source.log \
    apt-get "${APTOPT[@]}" source --download-only "wine=$REV"
fi
step "fetching the unicode and Vulkan data packages from trixie ($MIRROR)" apt-download.log \
  apt-get "${APTOPT[@]}" download unicode-idna unicode-cldr-core libvulkan-dev
rm -rf wine-10.0 trixie-data
step "unpacking Wine's source package (dpkg-source -x wine_$REV.dsc)" dpkg-source.log \
  dpkg-source -x "wine_$REV.dsc" wine-10.0
for d in unicode-idna_*.deb unicode-cldr-core_*.deb libvulkan-dev_*.deb; do
  step "unpacking $d" dpkg-deb.log dpkg-deb -x "$d" trixie-data
done
DATA=$BUILD/trixie-data/usr/share

cd wine-10.0
t "adjust Debian's packaging patches for a self-contained prefix"
# unicode data newer than bookworm has (idna 16, cldr 46): use the extracted trixie copies
sed -i "s|url  => \"/usr/share/unicode/idna\"|url  => \"$DATA/unicode/idna\"|; s|url  => \"/usr/share/unicode/cldr\"|url  => \"$DATA/unicode/cldr\"|" tools/make_unicode
# Debian installs bitmap fonts to /usr/share/wine/fonts; keep them inside the prefix (runtime looks in <datadir>/fonts)
sed -i 's|"d/usr/share/wine/fonts/%s"|"d$(datadir)/fonts/%s"|' tools/makedep.c
# Debian's install-paths patch moves the data from <datadir>/wine to <datadir> (nls, wine.inf) for
# ntdll but leaves wineserver looking in <datadir>/wine/nls, then /usr/share/wine/nls, where only
# Debian's own wine packages put l_intl.nls: look where the rest of this Wine looks
sed -i 's|DATADIR "/wine/nls"|DATADIR "/nls"|g' server/unicode.c
grep -q 'DATADIR "/nls"' server/unicode.c ||
  { echo "FAILED: adjusting wineserver's nls folder: server/unicode.c of wine $REV has no DATADIR \"/wine/nls\""; exit 1; }
# Debian drops the bundled zlib (links zlib1.dll instead); put it back
grep -q 'WINE_CONFIG_MAKEFILE(libs/zlib)' configure.ac || \
  sed -i 's|^WINE_CONFIG_MAKEFILE(libs/xslt)$|&\nWINE_CONFIG_MAKEFILE(libs/zlib)|' configure.ac

t "generate sources stripped from the Debian repack (as debian/rules does)"
G=$BUILD/generate.log
step "generating the unicode tables (tools/make_unicode)" "$G" ./tools/make_unicode
step "generating the server requests (tools/make_requests)" "$G" ./tools/make_requests
step "generating the spec files (tools/make_specfiles)" "$G" ./tools/make_specfiles
step "generating dsound's filter (make_fir)" "$G" bash -c 'cd dlls/dsound && ./make_fir'
step "generating opengl32's thunks (make_opengl)" "$G" bash -c 'cd dlls/opengl32 && ./make_opengl'
step "generating winevulkan's thunks (make_vulkan)" "$G" bash -c 'cd dlls/winevulkan && ./make_vulkan -x "$1/vulkan/registry/vk.xml" -X "$1/vulkan/registry/video.xml"' _ "$DATA"
ln -sf /usr/share/misc/config.sub tools; ln -sf /usr/share/misc/config.guess tools
L() { ln -sf "$1" "$2"; }
L ../../dlls/user32/resources/oic_hand.svg dlls/display.drv16/oic_hand.svg
L ../../dlls/user32/resources/oic_note.svg dlls/comctl32/idi_tt_info_md.svg
L ../../dlls/user32/resources/oic_note.svg dlls/comctl32/idi_tt_info_sm.svg
L ../../dlls/user32/resources/oic_bang.svg dlls/comctl32/idi_tt_warn_md.svg
L ../../dlls/user32/resources/oic_bang.svg dlls/comctl32/idi_tt_warn_sm.svg
L ../../dlls/user32/resources/oic_hand.svg dlls/comctl32/idi_tt_error_md.svg
L ../../dlls/user32/resources/oic_hand.svg dlls/comctl32/idi_tt_error_sm.svg
L ../../dlls/shell32/resources/move.svg dlls/comctl32/idi_dragarrow.svg
L ../../dlls/shell32/resources/image.svg programs/regedit/bin.svg
L ../../dlls/shell32/resources/folder.svg programs/regedit/folder.svg
L ../../dlls/shell32/resources/document.svg programs/regedit/string.svg
L ../../dlls/shell32/resources/mycomputer.svg programs/regedit/computer.svg
L ../../dlls/shell32/resources/folder_open.svg programs/regedit/folderopen.svg
L ../../dlls/shell32/resources/window.svg programs/taskmgr/window.svg
L ../../dlls/shell32/resources/window.svg programs/taskmgr/windowsm.svg
L ../../dlls/shell32/resources/drive.svg dlls/comdlg32/hdisk.svg
L ../../dlls/shell32/resources/folder.svg dlls/comdlg32/folder.svg
L ../../dlls/shell32/resources/network.svg dlls/comdlg32/network.svg
L ../../dlls/shell32/resources/folder_open.svg dlls/comdlg32/folder2.svg
L ../../dlls/shell32/resources/disk_drive.svg dlls/comdlg32/floppy.svg
L ../../dlls/shell32/resources/optical_drive.svg dlls/comdlg32/cdrom.svg
step "regenerating configure (autoreconf)" "$BUILD/autoreconf.log" autoreconf -fi

t "configure"
# maintainer mode is required: the repack has no pre-built fonts/icons (fontforge, rsvg, convert, icotool rebuild them)
# Only what the kit's programs and Wine's own start-up load is built: the many copies of the
# Direct3D helpers, the C++ runtimes, audio and media stacks, the HTML engine and the desktop
# toys are about half of Wine's compile time and nothing here loads them.
UNUSED="d3dx9_24 d3dx9_25 d3dx9_26 d3dx9_27 d3dx9_28 d3dx9_29 d3dx9_30 d3dx9_31 d3dx9_32 d3dx9_33 d3dx9_34
 d3dx9_35 d3dx9_36 d3dx9_37 d3dx9_38 d3dx9_39 d3dx9_40 d3dx9_41 d3dx9_42 d3dx9_43 d3dx10_33 d3dx10_34 d3dx10_35
 d3dx10_36 d3dx10_37 d3dx10_38 d3dx10_39 d3dx10_40 d3dx10_41 d3dx10_42 d3dx10_43 d3dx11_42 d3dx11_43
 d3dcompiler_33 d3dcompiler_34 d3dcompiler_35 d3dcompiler_36 d3dcompiler_37 d3dcompiler_38 d3dcompiler_39
 d3dcompiler_40 d3dcompiler_41 d3dcompiler_42 d3dcompiler_43 d3dcompiler_46 d3dcompiler_47
 d3d8 d3d9 d3d10 d3d10_1 d3d10core d3d11 d3d12 d3d12core dxgi wined3d ddraw ddrawex d3drm d3dxof d3dim
 d3dim700 d3d8thk dxcore dx8vb dxdiagn d2d1
 xaudio2_0 xaudio2_1 xaudio2_2 xaudio2_3 xaudio2_4 xaudio2_5 xaudio2_6 xaudio2_7 xaudio2_8 xaudio2_9
 x3daudio1_0 x3daudio1_1 x3daudio1_2 x3daudio1_3 x3daudio1_4 x3daudio1_5 x3daudio1_6 x3daudio1_7
 xapofx1_1 xapofx1_2 xapofx1_3 xapofx1_4 xapofx1_5 xactengine2_0 xactengine2_4 xactengine2_7 xactengine2_9
 xactengine3_0 xactengine3_1 xactengine3_2 xactengine3_3 xactengine3_4 xactengine3_5 xactengine3_6 xactengine3_7
 msvcr70 msvcr71 msvcr80 msvcr90 msvcr100 msvcr110 msvcr120 msvcr120_app msvcrtd msvcrt20 msvcrt40
 msvcp60 msvcp70 msvcp71 msvcp80 msvcp90 msvcp100 msvcp110 msvcp120 msvcp120_app msvcp140 msvcp140_1
 msvcp140_2 msvcp140_atomic_wait msvcp140_codecvt_ids msvcp_win
 vcomp vcomp90 vcomp100 vcomp110 vcomp120 vcomp140 concrt140 vcruntime140 vcruntime140_1
 mshtml mshtml.tlb npmshtml jscript vbscript mscoree
 dmband dmcompos dmime dmloader dmscript dmstyle dmsynth dmusic dmusic32 dswave
 mf mf3216 mfasfsrcsnk mfh264enc mfmediaengine mfmp4srcsnk mfplat mfplay mfreadwrite mfsrcsnk evr
 colorcnv ir50_32 msauddecmft msmpeg2vdec msvproc resampledmo wmadmod wmvdecod qasf
 quartz qedit qcap amstream wmvcore wmp wmphoto winegstreamer mciqtz32 opencl vulkan-1 winevulkan
 windows.gaming.input windows.gaming.ui.gamebar windows.media.speech windows.perception.stub
 wbemprox wmic winmgmt faudio fluidsynth jxr vkd3d
 winemenubuilder winemine winhlp32 wordpad write notepad iexplore hh hhctrl.ocx msinfo32 oleview taskmgr
 clock view dxdiag wmplayer winefile winetest powershell"
step "configure (Wine's own checks: a missing build dependency shows here)" "$BUILD/configure.log" \
./configure --prefix="$PREFIX" --enable-archs="$ARCHS" --disable-tests --disable-win16 --enable-maintainer-mode \
  $(for m in $UNUSED; do echo "--disable-$m"; done) \
  --without-gstreamer --without-cups --without-sane --without-gphoto --without-v4l2 --without-pcap \
  --without-opencl --without-oss --without-capi --without-netapi --without-krb5 --without-gssapi \
  --without-udev --without-usb --without-vulkan --without-wayland --without-ffmpeg --without-pcsclite \
  --without-alsa --without-pulse --without-sdl --without-dbus --without-osmesa --without-unwind \
  CFLAGS="-O2 -g0 -Wno-array-bounds -Wno-unused-function" CROSSCFLAGS="-O2 -g0"

t "make (headers first: Debian's makedep patch drops include dependencies, so IDL headers must exist up front)"
step "make of Wine's headers" "$BUILD/make-include.log" make -j"$JOBS" -C include
# What the whole make will compile, for the progress lines of a waiting set-up (a dry run takes
# seconds; without it progress shows the count alone).
timeout 300 make -n 2>/dev/null | grep -cE ' -o [^ ]+\.o( |$)' > "$BUILD/make.total" || true
t "make ($(cat "$BUILD/make.total" 2>/dev/null || echo "?") objects)"
step "make" "$BUILD/make.log" make -j"$JOBS"
t "make install-lib"
# the programs, libraries and data only: the headers and import libraries are for building
# against Wine, which nothing here does
step "make install-lib" "$BUILD/install.log" make -j"$JOBS" install-lib
# a 64-bit-only Wine names its loader wine64; the kit runs every Wine as bin/wine
if [ ! -e "$PREFIX/bin/wine" ]; then
  ln -s wine64 "$PREFIX/bin/wine"; ln -s wine64-preloader "$PREFIX/bin/wine-preloader"
fi
# Debian installs the TrueType fonts from a package of their own (fonts-wine); here they go where
# this Wine reads its fonts (<datadir>/fonts: Tahoma, Marlett for the caption buttons, ...)
mkdir -p "$PREFIX/share/fonts"; install -m 644 fonts/*.ttf "$PREFIX/share/fonts/"
# the data this Wine reads at start-up, where it reads it
for f in share/nls/l_intl.nls share/nls/locale.nls share/wine.inf share/fonts/tahoma.ttf share/fonts/marlett.ttf \
         lib/x86_64-unix/ntdll.so $(for a in ${ARCHS//,/ }; do echo lib/$a-windows/ntdll.dll; done); do
  [ -s "$PREFIX/$f" ] || { echo "FAILED: install: $PREFIX/$f is missing" >&2; exit 1; }
done
echo "$REV" > "$PREFIX/.revision"
t "done in $(( $(date +%s) - T0 )) s; $(du -sh "$PREFIX" | cut -f1) in $PREFIX"
