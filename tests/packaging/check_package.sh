#!/usr/bin/env bash
# The Debian package as dpkg sees it (made by make_package.sh into PACKAGE_DIR): it holds the
# installed tree, the commands on PATH with their manual pages, the copyright and changelog, its
# maintainer scripts (valid shell, executable) and a control file whose dependencies name the shared
# libraries the programs link, versioned where a feature needs a version, and nothing a desktop alone
# needs among them.
#   check_package.sh PACKAGE_DIR PREFIX
set -euo pipefail

dir=$1 prefix=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

debs=("$dir"/corvidsoft-z5_*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "FAIL: no single corvidsoft-z5 .deb in $dir" >&2; exit 1; }
deb=${debs[0]}

dpkg-deb --info "$deb" >"$work/info.txt"
control=$(dpkg-deb --field "$deb")
for field in Package Version Architecture Maintainer Depends Description; do
  grep -q "^$field: ." <<<"$control" || fail "control file has no $field"
done
depends=$(dpkg-deb --field "$deb" Depends)
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
# ca-certificates: the system's trust store, against which the shipped https ServerURL is checked.
for library in libc6 libstdc++6 libqt6core6 libqt6dbus6 libcurl4 libssl3 libzip4 libsqlite3-0 dbus-daemon ca-certificates; do
  grep -qxF "$library" <<<"$names" || fail "Depends lacks $library: $depends"
done
# A server needs no GUI library: those are the desktop package's, which is recommended.
for gui in libqt6gui6 libqt6widgets6 libxcb1; do
  if grep -qxF "$gui" <<<"$names"; then fail "Depends names $gui: $depends"; fi
done
grep -qE 'init-system-helpers \(>= [0-9.]+\)' <<<"$depends" || fail "Depends lacks a versioned init-system-helpers: $depends"
# A desktop's parts are recommended or suggested, never required: the client runs headless too.
for desktop in qt6-qpa-plugins qt6-wayland dbus-user-session xdg-utils systemd-sysv; do
  if grep -qxF "$desktop" <<<"$names"; then fail "Depends names $desktop"; fi
done
recommends=$(dpkg-deb --field "$deb" Recommends)
version=$(dpkg-deb --field "$deb" Version)
grep -qF "corvidsoft-z5-desktop (= $version)" <<<"$recommends" ||
  fail "Recommends lacks corvidsoft-z5-desktop (= $version): $recommends"
# The desktop package: the desktop program with the GUI libraries and Qt's platform plug-ins.
desktops=("$dir"/corvidsoft-z5-desktop_*.deb)
if [[ ${#desktops[@]} == 1 && -f ${desktops[0]} ]]; then
  desktop_depends=$(dpkg-deb --field "${desktops[0]}" Depends)
  for wanted in "corvidsoft-z5 (= $version)" libqt6widgets6 qt6-qpa-plugins; do
    grep -qF "$wanted" <<<"$desktop_depends" || fail "corvidsoft-z5-desktop does not depend on $wanted: $desktop_depends"
  done
  # Wayland-only desktops want Qt's Wayland plugin; X11 and the rest run without it.
  desktop_recommends=$(dpkg-deb --field "${desktops[0]}" Recommends)
  grep -qw qt6-wayland <<<"$desktop_recommends" ||
    fail "corvidsoft-z5-desktop does not recommend qt6-wayland (Wayland-only desktops): $desktop_recommends"
  if grep -qw qt6-wayland <<<"$desktop_depends"; then fail "corvidsoft-z5-desktop depends on qt6-wayland"; fi
  desktop_files=$(dpkg-deb --contents "${desktops[0]}" | awk '{print $6}')
  for wanted in ".$prefix/bin/Z5DataClientDesktop" ./usr/share/doc/corvidsoft-z5-desktop/copyright \
                ./usr/share/doc/corvidsoft-z5-desktop/changelog.Debian.gz ./usr/share/applications/z5-data-client.desktop; do
    grep -qxF "$wanted" <<<"$desktop_files" || fail "corvidsoft-z5-desktop lacks ${wanted#.}"
  done
else
  fail "no single corvidsoft-z5-desktop .deb in $dir"
fi
if grep -qw dbus-user-session <<<"$recommends"; then fail "Recommends names dbus-user-session (systemd)"; fi

mkdir "$work/control"
dpkg-deb --control "$deb" "$work/control"
for script in postinst prerm postrm; do
  file=$work/control/$script
  if [[ ! -x $file ]]; then fail "$script missing or not executable in the package"; continue; fi
  sh -n "$file" || fail "$script is not valid shell"
done

grep -qxF /etc/xdg/autostart/z5-data-client.desktop "$work/control/conffiles" 2>/dev/null ||
  fail "the autostart entry is not a conffile"

# Every file belongs to root and sits under the prefix, in the desktop's folders, or where Debian
# wants its documentation; the commands a person types are links on PATH, each with a manual page.
dpkg-deb --contents "$deb" >"$work/contents.txt"
dpkg-deb -x "$deb" "$work/root"
if awk '$2 != "root/root"' "$work/contents.txt" | grep -q .; then fail "files not owned by root/root"; fi
files=$(awk '$1 !~ /^d/ {print $6}' "$work/contents.txt" | sed 's|^\.||' | sort)
doc=/usr/share/doc/corvidsoft-z5
for wanted in "$prefix/bin/Z5DataClient" "$prefix/lib/libCvQKRunner.so" /etc/xdg/autostart/z5-data-client.desktop \
              $doc/copyright $doc/changelog.Debian.gz $doc/operators-guide.md $doc/examples/Z5Deploy.INI \
              /usr/share/lintian/overrides/corvidsoft-z5; do
  grep -qxF "$wanted" <<<"$files" || fail "package lacks $wanted"
done
for command in Z5DataClient Z5DataClientWinService cvqk-practice z5-regsvr; do
  grep -qE "^l.* \./usr/bin/$command -> $prefix/bin/$command\$" "$work/contents.txt" ||
    fail "/usr/bin/$command is not a link to $prefix/bin/$command"
  grep -qxF "/usr/share/man/man1/$command.1.gz" <<<"$files" || fail "no manual page for $command"
done
# The applications menu's entry opens a window: the desktop package's.
if grep -qxF /usr/share/applications/z5-data-client.desktop <<<"$files"; then
  fail "the headless package holds the applications menu's entry"
fi
outside="^($prefix/|/etc/xdg/autostart/|/usr/lib/systemd/user/|/usr/bin/|/usr/share/man/man1/|$doc/|/usr/share/lintian/overrides/)"
if grep -vE "$outside" <<<"$files" | grep -q .; then
  fail "files outside the prefix and the desktop's and Debian's folders: $(grep -vE "$outside" <<<"$files")"
fi
version=$(dpkg-deb --field "$deb" Version)
zcat "$work/root$doc/changelog.Debian.gz" 2>/dev/null | head -1 | grep -qF "($version)" ||
  fail "the changelog's newest entry is not $version"

if ((failures)); then echo "$failures check(s) failed" >&2; exit 1; fi
echo "package check passed: $(basename "$deb"), $(wc -l <<<"$files") files"
