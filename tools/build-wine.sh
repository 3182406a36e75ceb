#!/bin/bash
# build-wine.sh PREFIX BUILD [ARCHS] — Wine 10.0 (Debian trixie's source package) built on Debian 12
# (bookworm), amd64, installed into PREFIX; BUILD is scratch space. ARCHS is "i386,x86_64" (the
# default: "new WoW64" mode, where 32-bit PE code runs inside a 64-bit Unix process, with no
# 32-bit Linux libraries; one loader, PREFIX/bin/wine, runs 32-bit and 64-bit programs) or
# "x86_64" (64-bit programs only, for a host whose kernel runs no 32-bit code: there the 32-bit
# half would never load, and it is half of the build). About 25 minutes on 8 cores for both,
# 400 MB; the prefix is relocatable. Run as root by tools/setup.sh, which caches PREFIX keyed by
# this script (the pinned source version and the configure flags are in it) and ARCHS.
set -euo pipefail
PREFIX=$1
BUILD=$2
ARCHS=${3:-i386,x86_64}
JOBS=${JOBS:-$(nproc)}
export DEBIAN_FRONTEND=noninteractive
t() { echo "[$(date +%T)] $*"; }
T0=$(date +%s)

t "build dependencies (bookworm)"
apt-get install -y -q -o DPkg::Lock::Timeout=900 --no-install-recommends \
  dpkg-dev gcc-mingw-w64-i686 gcc-mingw-w64-x86-64 flex bison autoconf automake gettext libgettextpo-dev \
  icoutils imagemagick librsvg2-bin fontforge-nox khronos-api unicode-data libvulkan-dev libxml-libxml-perl \
  lzma sharutils unzip pkg-config libx11-dev libxext-dev libxrender-dev libxrandr-dev libxi-dev libxcursor-dev \
  libxinerama-dev libxcomposite-dev libxfixes-dev libxkbfile-dev libxxf86vm-dev libfreetype-dev \
  libfontconfig-dev libgnutls28-dev libgl-dev >/dev/null

mkdir -p "$BUILD" && cd "$BUILD"

# A private apt configuration for trixie, so the system's sources and package lists stay untouched.
mkdir -p apt/lists/partial apt/cache/archives/partial
# The archive this machine already uses for bookworm, asked for trixie instead.
MIRROR=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null)
[ -n "$MIRROR" ] || MIRROR=$(grep -m1 -oE '^deb +[^ ]+' /etc/apt/sources.list | awk '{print $2}')
cat > apt/trixie.sources <<EOF
Types: deb deb-src
URIs: $MIRROR
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
APTOPT=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$BUILD/apt/src.d"
        -o Dir::State::Lists="$BUILD/apt/lists" -o Dir::Cache="$BUILD/apt/cache"
        -o Dir::State::Status=/var/lib/dpkg/status -o APT::Sandbox::User=root)
mkdir -p apt/src.d && cp apt/trixie.sources apt/src.d/
t "apt update (private trixie lists)"
apt-get "${APTOPT[@]}" update >/dev/null
t "wine source 10.0 + data packages from trixie"
apt-get "${APTOPT[@]}" source --download-only wine=10.0~repack-6 >/dev/null
apt-get "${APTOPT[@]}" download unicode-idna unicode-cldr-core libvulkan-dev >/dev/null
rm -rf wine-10.0 trixie-data
dpkg-source -x wine_10.0~repack-6.dsc wine-10.0 >/dev/null
for d in unicode-idna_*.deb unicode-cldr-core_*.deb libvulkan-dev_*.deb; do dpkg-deb -x "$d" trixie-data; done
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
grep -q 'DATADIR "/nls"' server/unicode.c
# Debian drops the bundled zlib (links zlib1.dll instead); put it back
grep -q 'WINE_CONFIG_MAKEFILE(libs/zlib)' configure.ac || \
  sed -i 's|^WINE_CONFIG_MAKEFILE(libs/xslt)$|&\nWINE_CONFIG_MAKEFILE(libs/zlib)|' configure.ac

t "generate sources stripped from the Debian repack (as debian/rules does)"
./tools/make_unicode >/dev/null
./tools/make_requests >/dev/null
./tools/make_specfiles >/dev/null
(cd dlls/dsound && ./make_fir >/dev/null)
(cd dlls/opengl32 && ./make_opengl >/dev/null)
(cd dlls/winevulkan && ./make_vulkan -x "$DATA/vulkan/registry/vk.xml" -X "$DATA/vulkan/registry/video.xml" >/dev/null 2>&1)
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
autoreconf -fi >/dev/null 2>&1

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
./configure --prefix="$PREFIX" --enable-archs="$ARCHS" --disable-tests --disable-win16 --enable-maintainer-mode \
  $(for m in $UNUSED; do echo "--disable-$m"; done) \
  --without-gstreamer --without-cups --without-sane --without-gphoto --without-v4l2 --without-pcap \
  --without-opencl --without-oss --without-capi --without-netapi --without-krb5 --without-gssapi \
  --without-udev --without-usb --without-vulkan --without-wayland --without-ffmpeg --without-pcsclite \
  --without-alsa --without-pulse --without-sdl --without-dbus --without-osmesa --without-unwind \
  CFLAGS="-O2 -g0 -Wno-array-bounds -Wno-unused-function" CROSSCFLAGS="-O2 -g0" > ../configure.log 2>&1

t "make (headers first: Debian's makedep patch drops include dependencies, so IDL headers must exist up front)"
make -j"$JOBS" -C include > ../make-include.log 2>&1
make -j"$JOBS" > ../make.log 2>&1
t "make install-lib"
# the programs, libraries and data only: the headers and import libraries are for building
# against Wine, which nothing here does
make -j"$JOBS" install-lib > ../install.log 2>&1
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
  [ -s "$PREFIX/$f" ] || { echo "missing after install: $PREFIX/$f" >&2; exit 1; }
done
t "done in $(( $(date +%s) - T0 )) s; $(du -sh "$PREFIX" | cut -f1) in $PREFIX"
