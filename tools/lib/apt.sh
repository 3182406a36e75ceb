# apt.sh — sourced. The machine's own Debian mirror, and private apt configurations for the
# source packages set-up builds from, so the machine's sources and package lists stay untouched.

# kit_debian_mirrors [APT_ETC] — reads the apt sources of this machine (APT_ETC, default
# /etc/apt: sources.list and sources.list.d/*.list in the one-line format, sources.list.d/*.sources
# in the deb822 format, in the order apt reads them) and prints
#   MIRROR=<the first Debian archive named for bookworm's main component>
#   SECURITY=<the first Debian security archive named so>   (only when the machine names one)
# Entries of other archives (their own suite or components), disabled stanzas, comments, cdrom
# entries and "[options]" are skipped. Prints nothing for MIRROR when no such entry exists;
# kit_require_debian_mirror turns that into a message.
kit_debian_mirrors() {
  local etc=${1:-/etc/apt} f files=()
  # apt reads sources.list, then sources.list.d in name order, whatever the format; other names
  # there (".disabled", ".save") it ignores
  [ -f "$etc/sources.list" ] && files+=("$etc/sources.list")
  for f in "$etc"/sources.list.d/*; do
    case $f in *.list|*.sources) [ -f "$f" ] && files+=("$f") ;; esac
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    # entry(types, uris, suites, components): called once per source entry of either format
    function entry(types, uris, suites, comps,    nu, u, ns, s, i, j, debian, security) {
      if (types !~ /(^| )deb(-src)?( |$)/ || (" " comps " ") !~ / main /) return
      ns = split(suites, s, " "); nu = split(uris, u, " ")
      for (i = 1; i <= ns; i++) {
        if (s[i] ~ /^(bookworm|stable)(-updates|-backports)?$/) debian = 1
        if (s[i] ~ /^(bookworm|stable)-security$/ || s[i] == "bookworm/updates") security = 1
      }
      for (j = 1; j <= nu; j++) {
        if (u[j] ~ /^cdrom:/) continue
        if (debian && mirror == "") mirror = u[j]
        if (security && sec == "") sec = u[j]
      }
    }
    function flush() {
      if (inpara && tolower(f["enabled"]) != "no") entry(f["types"], f["uris"], f["suites"], f["components"])
      delete f; inpara = 0; last = ""
    }
    FNR == 1 { flush() }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^#/) next                       # comments do not end a stanza
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      if ($0 ~ /^[ \t]/ && last != "") { f[last] = f[last] " " $0; next }   # continuation
      n = index($0, ":"); if (n == 0) next
      last = tolower(substr($0, 1, n - 1)); f[last] = substr($0, n + 1); inpara = 1
      gsub(/[ \t]+/, " ", f[last]); sub(/^ /, "", f[last]); sub(/ $/, "", f[last])
      next
    }
    {                                           # the one-line format
      line = $0; sub(/#.*/, "", line)
      if (match(line, /\[[^]]*\]/)) line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH)
      n = split(line, w, " "); if (n < 3) next
      comps = ""; for (i = 4; i <= n; i++) comps = comps " " w[i]
      entry(w[1], w[2], w[3], comps)
    }
    END {
      flush()
      if (mirror != "") print "MIRROR=" mirror
      if (sec != "") print "SECURITY=" sec
    }' "${files[@]}"
}

# kit_require_debian_mirror — sets MIRROR and SECURITY (possibly empty) from this machine's apt
# sources, or says what was looked for and returns 1.
kit_require_debian_mirror() {
  local etc=${KIT_APT_ETC:-/etc/apt} found
  found=$(kit_debian_mirrors "$etc")
  MIRROR=$(sed -n 's/^MIRROR=//p' <<<"$found")
  SECURITY=$(sed -n 's/^SECURITY=//p' <<<"$found")
  if [ -z "$MIRROR" ]; then
    { echo "This machine's apt sources name no Debian archive to fetch source packages from."
      echo "Looked in $etc/sources.list (one-line format) and $etc/sources.list.d/*.list and *.sources"
      echo "for a \"deb\" or \"deb-src\" entry of the suite bookworm (or stable, -updates, -backports)"
      echo "with the component main. Add the Debian archive this machine installs from, then run again."; } >&2
    return 1
  fi
}

# kit_private_apt DIR NAME SOURCES_TEXT — a private apt configuration in DIR whose only sources
# are SOURCES_TEXT (deb822); sets the array APTOPT to pass to apt-get and apt-cache. Package
# status stays the machine's, so apt-get download and source work as usual.
kit_private_apt() {
  local dir=$1 name=$2 text=$3
  mkdir -p "$dir/src.d" "$dir/lists/partial" "$dir/cache/archives/partial"
  printf '%s\n' "$text" > "$dir/src.d/$name.sources"
  APTOPT=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/src.d"
          -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache"
          -o Dir::State::Status=/var/lib/dpkg/status -o APT::Sandbox::User=root)
}

# kit_debian_stanza TYPES URI SUITES — one deb822 stanza of a Debian archive, main component.
kit_debian_stanza() {
  printf 'Types: %s\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$1" "$2" "$3"
}
