# Debian packages installed when missing, and Debian source packages
# fetched; sourced by scripts/build-windows.sh, scripts/build-web.sh and
# scripts/test-web.sh.

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs those of the packages named that are not installed; $1 names the
# script in its message.
install_missing() {
  local who=$1 p
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "$who: installing ${missing[*]}" >&2
  as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}

# Fetches Debian's source package $2 into the new folder $3 (emptied first)
# and prints the folder it unpacked into; $1 names the script in messages.
# apt-get source needs a deb-src entry: one is added for Debian's main
# archive, the archive and suite the machine installs from.
debian_source() {
  local who=$1 package=$2 into=$3
  if ! apt-cache showsrc "$package" 2>/dev/null | grep -q "^Package: $package\$"; then
    local sources=/etc/apt/sources.list.d/icdo3to2-deb-src.sources uri=http://deb.debian.org/debian
    . /etc/os-release
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    fi
    echo "$who: adding $sources for apt-get source" >&2
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
      "$uri" "$VERSION_CODENAME" /usr/share/keyrings/debian-archive-keyring.gpg |
      as_root tee "$sources" >/dev/null
    as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
  fi
  rm -rf "$into"
  mkdir -p "$into"
  (cd "$into" && apt-get source -qq "$package" >/dev/null 2>&1)
  find "$into" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -1
}
