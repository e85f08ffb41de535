#!/usr/bin/env bash
# A server's install: corvidsoft-z5 without its recommendations, in a clean Debian 12 system, pulls no
# GUI library and at most 40 packages and 80 MB; with them (a desktop) corvidsoft-z5-desktop comes
# too. apt is asked and answered "no", so nothing is installed; the figures are printed.
#   check_headless_install.sh PACKAGE_DIR CACHE_DIR
set -euo pipefail

dir=$1 cache=$2
here=$(dirname "$(realpath "$0")")
# shellcheck source=debian_chroot.sh
source "$here/debian_chroot.sh"
skip_without_debian "$cache"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

root=$(mktemp -d)
trap '"${AS_ROOT[@]}" rm -rf "$root"' EXIT
"${AS_ROOT[@]}" tar -xzf "$BASE_TARBALL" -C "$root"
"${AS_ROOT[@]}" cp /etc/resolv.conf "$root/etc/resolv.conf"
core=$(basename "$(ls "$dir"/corvidsoft-z5_*.deb)") desktop=$(basename "$(ls "$dir"/corvidsoft-z5-desktop_*.deb)")
"${AS_ROOT[@]}" cp "$dir/$core" "$dir/$desktop" "$root/tmp/"
in_root() { "${AS_ROOT[@]}" chroot "$root" env LC_ALL=C DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -qq >/dev/null

# What apt would do: the new packages' names, their count and the disk space they take, in MB.
plan() {
  local out
  out=$(in_root apt-get install --assume-no "$@" 2>&1 || true)
  NEW=$(sed -n '/^The following NEW packages will be installed:/,/^[^ ]/{/^ /p}' <<<"$out" | tr ' ' '\n' | grep . || true)
  COUNT=$(sed -n 's/^.* upgraded, \([0-9]*\) newly installed.*/\1/p' <<<"$out")
  local size="" unit=""
  read -r size unit < <(sed -n 's/^After this operation, \([0-9.,]*\) \([kMG]B\) of additional.*/\1 \2/p' <<<"$out") || true
  size=${size//,/}
  case $unit in
    kB) MB=$(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1000 }') ;;
    GB) MB=$(awk -v s="$size" 'BEGIN { printf "%.1f", s * 1000 }') ;;
    *) MB=$size ;;
  esac
  [[ -n $COUNT && -n $MB ]] || { echo "$out" >&2; fail "apt gave no plan for $*"; }
}

plan --no-install-recommends "/tmp/$core"
echo "headless: $COUNT packages, $MB MB"
((COUNT <= 40)) || fail "a headless install pulls $COUNT packages (at most 40)"
awk -v mb="$MB" 'BEGIN { exit !(mb <= 80) }' || fail "a headless install takes $MB MB (at most 80)"
for gui in libqt6gui6 libqt6widgets6 qt6-qpa-plugins libgl1 libllvm15 corvidsoft-z5-desktop; do
  if grep -qxF "$gui" <<<"$NEW"; then fail "a headless install pulls $gui"; fi
done

plan "/tmp/$core" "/tmp/$desktop"
echo "desktop (with recommendations): $COUNT packages, $MB MB"
for gui in corvidsoft-z5-desktop libqt6widgets6 qt6-qpa-plugins; do
  grep -qxF "$gui" <<<"$NEW" || fail "a desktop install lacks $gui"
done

if ((failures)); then echo "$failures check(s) failed" >&2; exit 1; fi
echo "headless install check passed"
