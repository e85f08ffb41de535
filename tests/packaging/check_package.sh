#!/usr/bin/env bash
# The Debian package as dpkg sees it: built with CPack from the build tree into a scratch folder, it
# holds the installed tree, its maintainer scripts (valid shell, executable) and a control file whose
# dependencies name the shared libraries the programs link.
#   check_package.sh BUILD_DIR PREFIX
set -euo pipefail

build=$1 prefix=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "FAIL: no single .deb in $work/out" >&2; exit 1; }
deb=${debs[0]}

dpkg-deb --info "$deb" >"$work/info.txt"
control=$(dpkg-deb --field "$deb")
for field in Package Version Architecture Maintainer Depends Description; do
  grep -q "^$field: ." <<<"$control" || fail "control file has no $field"
done
depends=$(dpkg-deb --field "$deb" Depends)
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for library in libc6 libstdc++6 libqt6widgets6 libqt6dbus6 libcurl4 libssl3 libzip4 libsqlite3-0 qt6-qpa-plugins; do
  grep -qxF "$library" <<<"$names" || fail "Depends lacks $library: $depends"
done

mkdir "$work/control"
dpkg-deb --control "$deb" "$work/control"
for script in postinst prerm postrm; do
  file=$work/control/$script
  if [[ ! -x $file ]]; then fail "$script missing or not executable in the package"; continue; fi
  sh -n "$file" || fail "$script is not valid shell"
done

grep -qxF /etc/xdg/autostart/z5-data-client.desktop "$work/control/conffiles" 2>/dev/null ||
  fail "the autostart entry is not a conffile"

# Every file belongs to root and sits under the prefix or in the desktop's folders.
dpkg-deb --contents "$deb" >"$work/contents.txt"
if awk '$2 != "root/root"' "$work/contents.txt" | grep -q .; then fail "files not owned by root/root"; fi
files=$(awk '$1 !~ /^d/ {print $6}' "$work/contents.txt" | sed 's|^\.||' | sort)
for wanted in "$prefix/bin/Z5DataClient" "$prefix/lib/libCvQKRunner.so" /etc/xdg/autostart/z5-data-client.desktop; do
  grep -qxF "$wanted" <<<"$files" || fail "package lacks $wanted"
done
if grep -vE "^($prefix/|/etc/xdg/autostart/|/usr/lib/systemd/user/)" <<<"$files" | grep -q .; then
  fail "files outside the prefix and the desktop's folders: $(grep -vE "^($prefix/|/etc/xdg/|/usr/lib/systemd/)" <<<"$files")"
fi

if ((failures)); then echo "$failures check(s) failed" >&2; exit 1; fi
echo "package check passed: $(basename "$deb"), $(wc -l <<<"$files") files"
