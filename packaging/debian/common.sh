# Shared by the maintainer scripts (pasted in where @Z5_SCRIPT_COMMON@ stands).

# Z5DataClient with a lock folder of its own: an instance of root's that happens to run does not
# turn the call into a silent no-op, and no lock file stays behind in /tmp.
z5_data_client() {
  runtime=$(mktemp -d)
  status=0
  XDG_RUNTIME_DIR=$runtime "$bindir/Z5DataClient" "$@" || status=$?
  rm -rf "$runtime"
  return $status
}

# deb-systemd-helper and deb-systemd-invoke, where init-system-helpers is (still) installed.
have_systemd_helpers() {
  [ -n "$unit" ] && command -v deb-systemd-helper >/dev/null && command -v deb-systemd-invoke >/dev/null
}
