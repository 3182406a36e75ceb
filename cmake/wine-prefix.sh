#!/bin/bash
# wine-prefix.sh WINE_LOADER — makes $WINEPREFIX a ready Wine prefix, once: boots it, turns the
# crash dialog off (a crashing test must end, not wait for a click) and gives the Chinese fonts
# the programs ask for ("微软雅黑", "宋体", the fonts Wine links behind "MS Shell Dlg" and Tahoma)
# a CJK font from Debian's fonts-wqy-microhei, so dialogs, message boxes and screenshots show
# their texts instead of empty boxes. Safe to call from several processes at once.
set -eu
W=$1
[ -f "$WINEPREFIX/.kit-ready" ] && exit 0
mkdir -p "$(dirname "$WINEPREFIX")"
exec 7>"$WINEPREFIX.lock"; flock 7
[ -f "$WINEPREFIX/.kit-ready" ] && exit 0
# A booted prefix to copy (the emulated guest keeps one: booting takes minutes there)
if [ -n "${KIT_WINE_PREFIX_TEMPLATE:-}" ] && [ -f "$KIT_WINE_PREFIX_TEMPLATE/.kit-ready" ]; then
  mkdir -p "$WINEPREFIX" && cp -a "$KIT_WINE_PREFIX_TEMPLATE/." "$WINEPREFIX/" && exit 0
fi
"$W" wineboot -u >/dev/null 2>&1 || true
reg=$WINEPREFIX/kit-settings.reg
CJK="WenQuanYi Micro Hei"
{ printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  for f in "微软雅黑" "Microsoft YaHei" "宋体" "SimSun" "NSimSun" "新宋体" "黑体" "SimHei" \
           "MS UI Gothic" "PMingLiU" "Gulim"; do
    printf '"%s"="%s"\r\n' "$f" "$CJK"
  done
  printf '\r\n'; } | iconv -f UTF-8 -t UTF-16 > "$reg"
"$W" regedit /S "$reg" >/dev/null 2>&1
"$(dirname "$W")/wineserver" -w 2>/dev/null || true   # registry written to disk before anyone reads it
touch "$WINEPREFIX/.kit-ready"
