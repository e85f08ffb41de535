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

# The user ids whose systemd user manager runs (the users logged in, and those with lingering on);
# none where systemd is not the init system.
running_user_managers() {
  [ -d /run/systemd/system ] || return 0
  systemctl --no-legend --quiet list-units 'user@*.service' 2>/dev/null |
    sed -n -r 's/.*user@([0-9]+)\.service.*/\1/p'
}

# Runs `systemctl --user ACTION [UNIT]` in each running user manager; a user's failure is reported
# and does not stop the others.
user_unit_action() {
  for uid in $(running_user_managers); do
    # shellcheck disable=SC2086 # no unit for daemon-reload
    systemctl --quiet --user --machine "$uid@" $1 $2 2>/dev/null ||
      echo "corvidsoft-z5: could not $1 $2 for user $uid" >&2
  done
}
