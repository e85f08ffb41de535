#!/usr/bin/env bash
# The package installed with apt in a clean Debian 12 system (made with mmdebstrap, thrown away
# afterwards): what it pulls in, an upgrade from the previous release (when check_piuparts.sh has
# built it) that keeps what a practice has, the commands on PATH, and the crash logs of an installed
# data client: one ended by an exception names its own functions with source lines only once the
# debug package is installed (the shipped programs are stripped); one killed by SIGSEGV names
# frames by offset, which eu-addr2line then names. Skipped, saying so, where no Debian mirror can
# be reached.
#   check_installed.sh PACKAGE_DIR CACHE_DIR
set -euo pipefail

dir=$1 cache=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/debian_chroot.sh"
skip_without_debian "$cache"
debs=("$dir"/corvidsoft-z5_*.deb)
debug=("$dir"/corvidsoft-z5-dbgsym_*.ddeb)
[[ -f ${debs[0]} && -f ${debug[0]} ]] || { echo "FAIL: no package and debug package in $dir" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
log=$cache/installed.log
previous=()
for deb in "$cache"/previous-*/repo/corvidsoft-z5_*.deb; do
  [[ -f $deb ]] && previous=(--customize-hook='mkdir -p "$1/tmp/previous"' --customize-hook="copy-in $deb /tmp/previous")
done
if ! "${AS_ROOT[@]}" mmdebstrap --variant=minbase bookworm /dev/null "$MIRROR" \
     --customize-hook="copy-in ${debs[0]} ${debug[0]} $here/installed_crash.sh /tmp" "${previous[@]}" \
     --customize-hook='chroot "$1" sh /tmp/installed_crash.sh' \
     --customize-hook="copy-out /tmp/z5-result $work" >"$log" 2>&1; then
  echo "FAIL: the installed package (log: $log):" >&2
  grep -E '^(FAIL|E:|W:)|crash|Installing' "$log" | tail -40 >&2
  exit 1
fi
cat "$work/z5-result/summary.txt"
