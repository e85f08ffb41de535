#!/bin/sh
# Completes the debug package CPack makes (corvidsoft-z5-dbgsym): its md5sums name the files by
# their path in the package rather than in CPack's staging folder, and its documentation folder is
# a link to the package's it depends on (copyright and changelog), as Debian's debug packages have
# it. Rebuilt in place, owned by root.
#   debug_package.sh DDEB
set -eu

ddeb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$ddeb" "$work/root"
package=$(dpkg-deb -f "$ddeb" Package)
sed -i 's|^\([0-9a-f]*  \).*/\(usr/lib/debug/\)|\1\2|' "$work/root/DEBIAN/md5sums"
mkdir -p "$work/root/usr/share/doc"
ln -s "${package%-dbgsym}" "$work/root/usr/share/doc/$package"
dpkg-deb --root-owner-group -Zxz -b "$work/root" "$ddeb" >/dev/null
