# Shared by the tests that install the package in a clean Debian 12 system (sourced, not run): the
# mirror apt is configured with, whether it can be reached, root (or sudo) for a chroot, and a base
# system made with mmdebstrap, kept for a week in a cache folder.
#   skip_without_debian CACHE_DIR   exits 77 (ctest: skipped), saying why, when any is missing;
#                                   sets MIRROR, AS_ROOT and BASE_TARBALL
# Z5_DEBIAN_MIRROR names another mirror.

skipped() { echo "SKIPPED: $*"; exit 77; }

# The first Debian mirror in apt's sources (deb822 files first, then one-line sources).
configured_mirror() {
  local uri
  uri=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        grep -v -- '-security' | head -1)
  if [[ -z $uri ]]; then
    uri=$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]*\)[[:space:]].*/\2/p' \
            /etc/apt/sources.list 2>/dev/null | grep -v -- '-security' | head -1)
  fi
  echo "${uri%/}"
}

skip_without_debian() {
  local cache=$1
  MIRROR=${Z5_DEBIAN_MIRROR:-$(configured_mirror)}
  [[ -n $MIRROR ]] || skipped "no Debian mirror in /etc/apt/sources.list*"
  curl -fsS --max-time 30 -o /dev/null "$MIRROR/dists/bookworm/InRelease" 2>/dev/null ||
    skipped "the Debian mirror $MIRROR cannot be reached"
  for tool in mmdebstrap piuparts; do
    command -v "$tool" >/dev/null || skipped "$tool is not installed (scripts/install-deps.sh)"
  done
  AS_ROOT=()
  if [[ $(id -u) != 0 ]]; then
    sudo -n true 2>/dev/null || skipped "a chroot needs root or sudo without a password"
    AS_ROOT=(sudo -n)
  fi
  mkdir -p "$cache"
  BASE_TARBALL=$cache/bookworm-minbase.tar.gz
  if [[ ! -f $BASE_TARBALL || -z $(find "$BASE_TARBALL" -mtime -7 2>/dev/null) ]]; then
    echo "making a Debian 12 base system from $MIRROR (log: $cache/mmdebstrap.log)"
    # mmdebstrap takes the format from the name's ending: the one being made ends in .tar.gz too.
    local making=$cache/bookworm-minbase.new.tar.gz
    "${AS_ROOT[@]}" rm -rf "$making" "$BASE_TARBALL"
    "${AS_ROOT[@]}" mmdebstrap --variant=minbase bookworm "$making" "$MIRROR" \
      >"$cache/mmdebstrap.log" 2>&1 || { tail -20 "$cache/mmdebstrap.log" >&2; exit 1; }
    mv "$making" "$BASE_TARBALL"
  fi
}
