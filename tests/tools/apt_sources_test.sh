#!/bin/bash
# apt_sources_test.sh — the look-up of this machine's Debian archive (tools/lib/apt.sh) over small
# apt configurations laid out the ways Debian 12 machines come: the installer's one-line
# sources.list, the cloud images' deb822 file, both, options, source lines, other archives,
# nothing. Prints "N passed, N failed" last.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/../.." && pwd)
source "$SRC/tools/lib/apt.sh"
T=$(mktemp -d /tmp/kit-apt.XXXXXX); trap 'rm -rf "$T"' EXIT
pass=0 fail=0
M=http://mirror.example/debian/ S=http://mirror.example/debian-security/ O=https://other.example/repo

# case NAME WANT_MIRROR WANT_SECURITY FILE CONTENT [FILE CONTENT ...]
case_() {
  local name=$1 want_m=$2 want_s=$3; shift 3
  local etc=$T/$name; mkdir -p "$etc/sources.list.d"
  while [ $# -ge 2 ]; do printf '%b' "$2" > "$etc/$1"; shift 2; done
  local got; got=$(kit_debian_mirrors "$etc")
  local m s; m=$(sed -n 's/^MIRROR=//p' <<<"$got"); s=$(sed -n 's/^SECURITY=//p' <<<"$got")
  if [ "$m" = "$want_m" ] && [ "$s" = "$want_s" ]; then
    pass=$((pass + 1)); echo "ok   $name"
  else
    fail=$((fail + 1)); echo "FAIL $name: got mirror '$m' security '$s', want '$want_m' '$want_s'"
  fi
}

DEB822="Types: deb\n# a snapshot of the archive\nURIs: $M\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb\nURIs: $S\nSuites: bookworm-security\nComponents: main\n"
ONELINE="# deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm contrib main\n\ndeb $M bookworm main non-free-firmware\ndeb-src $M bookworm main non-free-firmware\n\ndeb $S bookworm-security main non-free-firmware\ndeb-src $S bookworm-security main\n"

case_ deb822-only "$M" "$S" sources.list.d/debian.sources "$DEB822"
case_ one-line-only "$M" "$S" sources.list "$ONELINE"
case_ one-line-with-options "$M" "$S" sources.list \
  "deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $M bookworm main\ndeb [ signed-by=/k.gpg ] $S bookworm-security main contrib # security\n"
case_ both "$M" "$S" sources.list "deb $M bookworm main\n" \
  sources.list.d/debian.sources "Types: deb\nURIs: http://second.example/debian\nSuites: bookworm\nComponents: main\n\nTypes: deb\nURIs: $S\nSuites: bookworm-security\nComponents: main\n"
case_ neither "" "" sources.list "# nothing but comments\n"
case_ nothing-at-all "" ""
case_ source-lines-only "$M" "" sources.list "deb-src $M bookworm main\n"
case_ no-security-archive "$M" "" sources.list.d/debian.sources "Types: deb\nURIs: $M\nSuites: bookworm\nComponents: main contrib\n"
# other archives come first by name, or use bookworm as their suite with their own components
case_ other-archives-first "$M" "$S" \
  sources.list.d/a-docker.list "deb [arch=amd64 signed-by=/etc/apt/keyrings/docker.gpg] $O bookworm stable\n" \
  sources.list.d/b-node.sources "Types: deb\nURIs: $O/node_20.x\nSuites: nodistro\nComponents: main\n" \
  sources.list.d/debian.sources "$DEB822"
case_ disabled-stanza-and-file "$M" "" \
  sources.list.d/a.sources "Types: deb\nURIs: http://off.example/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n" \
  sources.list.d/b.list.disabled "deb http://ignored.example/debian bookworm main\n" \
  sources.list.d/c.sources "Types: deb deb-src\nURIs:\n $M\nSuites: bookworm\nComponents: main\n"
case_ stable-names "$M" "$S" sources.list "deb $M stable main\ndeb $S stable-security main\n"

# set-up's own message when nothing is named
msg=$(KIT_APT_ETC=$T/neither bash -c 'source "$1"; kit_require_debian_mirror' _ "$SRC/tools/lib/apt.sh" 2>&1); rc=$?
if [ $rc != 0 ] && grep -q "name no Debian archive" <<<"$msg" && grep -qF "$T/neither/sources.list" <<<"$msg"; then
  pass=$((pass + 1)); echo "ok   no archive: set-up says what it looked for"
else
  fail=$((fail + 1)); echo "FAIL no archive: rc=$rc, said: $msg"
fi
# no archive host is written into the kit's set-up
if grep -rnE 'https?://[a-z0-9.-]+\.(org|net|com)' "$SRC/tools" --include='*.sh' | grep -v '^[^:]*:[0-9]*:#'; then
  fail=$((fail + 1)); echo "FAIL a host is written into the set-up scripts (above)"
else
  pass=$((pass + 1)); echo "ok   no archive host in the set-up scripts"
fi

# The guest kernel's pick (tools/lib/guest.sh) is asked of apt once, and afresh when apt's lists
# or sources change: an apt that counts its questions stands in, over a configuration of its own
# (APT_CONFIG) whose lists and sources folders are small ones here.
source "$SRC/tools/lib/guest.sh"
G=$T/pick; mkdir -p "$G/bin" "$G/lists" "$G/etc" "$G/root"
printf 'Dir::State::lists "%s/lists/";\nDir::Etc "%s/etc/";\n' "$G" "$G" > "$G/apt.conf"
echo 'deb http://mirror.example/debian bookworm main' > "$G/etc/sources.list"
echo one > "$G/lists/mirror_bookworm_Packages"
cat > "$G/bin/apt-cache" <<EOF
#!/bin/sh
echo "\$*" >> "$G/asked"
case \$1 in
  search) echo "linux-image-6.12.99+deb12-amd64 - Linux 6.12" ;;
  show) echo "Version: \$(cat "$G/lists/mirror_bookworm_Packages")" ;;
esac
EOF
chmod +x "$G/bin/apt-cache"
pick() { APT_CONFIG=$G/apt.conf PATH=$G/bin:$PATH kit_guest_pick "$G/root"; }
asked() { cat "$G/asked" 2>/dev/null | wc -l; }
check_pick() {  # check_pick NAME WANT_PICK WANT_QUESTIONS
  local got n; got=$(pick); n=$(asked)
  if [ "$got" = "$2" ] && [ "$n" = "$3" ]; then pass=$((pass + 1)); echo "ok   guest kernel's pick: $1"
  else fail=$((fail + 1)); echo "FAIL guest kernel's pick: $1: got '$got' after $n questions, want '$2' after $3"; fi
}
check_pick "asked of apt" "linux-image-6.12.99+deb12-amd64 one" 2
check_pick "kept while apt's state stays" "linux-image-6.12.99+deb12-amd64 one" 2
sleep 0.05; echo two > "$G/lists/mirror_bookworm_Packages"
check_pick "asked afresh after an update of the lists" "linux-image-6.12.99+deb12-amd64 two" 4
echo 'deb http://mirror.example/debian bookworm main contrib' > "$G/etc/sources.list"
check_pick "asked afresh when the sources change" "linux-image-6.12.99+deb12-amd64 two" 6

echo "$pass passed, $fail failed"
[ $fail = 0 ]
