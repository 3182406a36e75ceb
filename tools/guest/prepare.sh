# prepare.sh — sourced by every job in the emulated guest, before its command. The guest reads the
# host's files over 9p, where every file operation is a round trip to the host, and Wine makes
# thousands of them. So:
#   - the booted Wine prefix that set-up keeps (KIT_GUEST_PREFIX_TAR) is unpacked once onto the
#     guest's tmpfs, and cmake/wine-prefix.sh copies it instead of booting a new prefix (which
#     takes minutes under emulation);
#   - each folder in KIT_GUEST_SCRATCH (the build trees a suite runs in, one a line) gets an overlay whose
#     writes land on the guest's tmpfs: the tests' prefixes and scratch folders live there, and
#     nothing they write reaches the host.
# The guest's /dev is a bare devtmpfs: bash's <(...) needs /dev/fd, as on any host.
[ -e /dev/fd ] || ln -s /proc/self/fd /dev/fd
for _i in 0:stdin 1:stdout 2:stderr; do [ -e "/dev/${_i#*:}" ] || ln -s "/proc/self/fd/${_i%%:*}" "/dev/${_i#*:}"; done
unset _i
# The guest's /tmp holds the tests' files (it has no disk): let it grow past the default half of
# memory, for an extraction of over 4 GiB.
mount -o remount,size=85% /tmp 2>/dev/null || true
if [ -n "${KIT_GUEST_PREFIX_TAR:-}" ] && [ -f "$KIT_GUEST_PREFIX_TAR" ]; then
  mkdir -p /tmp/kit-prefix-template
  tar -C /tmp/kit-prefix-template -xf "$KIT_GUEST_PREFIX_TAR" || { echo "guest: unpacking $KIT_GUEST_PREFIX_TAR failed"; exit 125; }
  export KIT_WINE_PREFIX_TEMPLATE=/tmp/kit-prefix-template
fi
# One folder a line: a path with spaces is one folder.
_n=0
while IFS= read -r _d; do
  [ -n "$_d" ] || continue
  case $_d in *[:,]*) echo "guest: an overlay cannot take a folder whose path has a colon or a comma: $_d"; exit 125 ;; esac
  _n=$((_n + 1))
  mkdir -p "/tmp/kit-overlay/$_n/upper" "/tmp/kit-overlay/$_n/work" "$_d" &&
    mount -t overlay overlay -o "lowerdir=$_d,upperdir=/tmp/kit-overlay/$_n/upper,workdir=/tmp/kit-overlay/$_n/work" "$_d" ||
    { echo "guest: the overlay on $_d failed"; exit 125; }
done <<< "${KIT_GUEST_SCRATCH:-}"
unset _n _d
