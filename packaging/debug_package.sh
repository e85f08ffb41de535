#!/bin/sh
# Completes the debug package CPack makes (corvidsoft-z5-dbgsym): its md5sums name the files by
# their path in the package rather than in CPack's staging folder, and it carries the copyright and
# changelog every Debian package has. Rebuilt in place, owned by root.
#   debug_package.sh DDEB COPYRIGHT CHANGELOG_GZ
set -eu

ddeb=$1 copyright=$2 changelog=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$ddeb" "$work/root"
package=$(dpkg-deb -f "$ddeb" Package)
sed -i 's|^\([0-9a-f]*  \).*/\(usr/lib/debug/\)|\1\2|' "$work/root/DEBIAN/md5sums"
doc=$work/root/usr/share/doc/$package
mkdir -p "$doc"
cp "$copyright" "$doc/copyright"
cp "$changelog" "$doc/changelog.Debian.gz"
chmod 644 "$doc/copyright" "$doc/changelog.Debian.gz"
(cd "$work/root" && md5sum "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.Debian.gz") \
  >>"$work/root/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz -b "$work/root" "$ddeb" >/dev/null
