#!/usr/bin/env bash
# What an admin checks of an installation: `cmake --install` into a staging folder (DESTDIR) gives
# exactly the programs and components under the prefix, the autostart entry and (with the guardian)
# the user unit, each pointing at the installed program; every program and library finds what it
# links without the build tree; the programs start; the components register from where they are
# installed and leave no key behind when unregistered; the maintainer scripts are valid shell.
#   check_install.sh BUILD_DIR PREFIX UNIT_DIR AUTOSTART_DIR WITH_UNIT(0|1)
set -euo pipefail

build=$1 prefix=$2 unitdir=$3 autostartdir=$4 with_unit=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR=$stage cmake --install "$build" >"$work/install.log" || { cat "$work/install.log" >&2; exit 1; }
root=$stage$prefix

# The file list, exactly: nothing missing, nothing that does not belong (tests, static libraries, the
# reference data service).
expected=(
  bin/CorvidLauncher
  bin/W6Security
  bin/Z5DataClient
  bin/Z5DataClientDesktop
  bin/cvqk-practice
  bin/z5-regsvr
  bin/z5ctl
  lib/libCvQKRunner.so
  lib/libCvUtilityServer.so
  lib/libW6SecurityLib.so
)
# The guardian comes with its unit.
if [[ $with_unit == 1 ]]; then expected+=(bin/Z5DataClientWinService); fi
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [[ "$actual" != "$wanted" ]]; then
  fail "files under $prefix differ from the expected list"
  diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi
outside=$(cd "$stage" && find . \( -type f -o -type l \) -not -path ".$prefix/*" | sed 's|^\.||' | sort)
# Beside the desktop's entry and the unit: the commands a person types as links on PATH with their
# manual pages, and Debian's documentation files.
doc=/usr/share/doc/corvidsoft-z5
outside_list=("$autostartdir/z5-data-client.desktop" $doc/copyright $doc/changelog.Debian.gz
              $doc/operators-guide.md $doc/examples/Z5Deploy.INI /usr/share/lintian/overrides/corvidsoft-z5
              # the desktop program's package, with the applications menu's entry
              $doc-desktop/copyright $doc-desktop/changelog.Debian.gz /usr/share/lintian/overrides/corvidsoft-z5-desktop
              /usr/share/applications/z5-data-client.desktop)
commands=(Z5DataClient cvqk-practice z5-regsvr)
if [[ $with_unit == 1 ]]; then
  outside_list+=("$unitdir/Z5Client.service")
  commands+=(Z5DataClientWinService)
fi
if [[ -e $root/bin/z5ctl ]]; then commands+=(z5ctl); fi
for command in "${commands[@]}"; do
  outside_list+=("/usr/bin/$command" "/usr/share/man/man1/$command.1.gz")
  [[ $(readlink "$stage/usr/bin/$command") == "$prefix/bin/$command" ]] ||
    fail "/usr/bin/$command does not link to $prefix/bin/$command"
done
wanted_outside=$(printf '%s\n' "${outside_list[@]}" | sort)
if [[ "$outside" != "$wanted_outside" ]]; then
  fail "files outside the prefix differ: got [$outside], want [$wanted_outside]"
fi

# Desktop entry and unit start the installed programs.
desktop=$stage$autostartdir/z5-data-client.desktop
if [[ -f $desktop ]]; then
  grep -qx 'Type=Application' "$desktop" || fail "autostart entry has no Type=Application"
  grep -qx "Exec=$prefix/bin/Z5DataClient" "$desktop" || fail "autostart entry does not start $prefix/bin/Z5DataClient"
  grep -qx "TryExec=$prefix/bin/Z5DataClient" "$desktop" || fail "autostart entry does not skip a removed program"
fi
menu=$stage/usr/share/applications/z5-data-client.desktop
grep -qx "Exec=$prefix/bin/Z5DataClientDesktop --show-window" "$menu" ||
  fail "the applications menu's entry does not open $prefix/bin/Z5DataClientDesktop's window"
# It comes with the desktop program (its package): without it the entry is hidden.
grep -qx "TryExec=$prefix/bin/Z5DataClientDesktop" "$menu" ||
  fail "the applications menu's entry is not hidden without $prefix/bin/Z5DataClientDesktop"
if [[ $with_unit == 1 ]]; then
  unit=$stage$unitdir/Z5Client.service
  grep -q "^ExecStart=$prefix/bin/Z5DataClientWinService" "$unit" || fail "unit does not start the installed guardian"
  if grep -q '@' "$unit"; then fail "unit keeps a placeholder: $(grep '@' "$unit")"; fi
fi

# Every ELF file: finds its libraries in the system or beside it, never in the build tree.
for file in "$root"/bin/* "$root"/lib/*; do
  name=${file#"$root"/}
  runpath=$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  if [[ -n "$runpath" && "$runpath" != '$ORIGIN/../lib' ]]; then fail "$name: run path $runpath"; fi
  if grep -qF "$build" <<<"$runpath"; then fail "$name: run path into the build tree"; fi
  if ldd "$file" | grep -q 'not found'; then fail "$name: $(ldd "$file" | grep 'not found' | tr -s ' \t' ' ')"; fi
done

# The programs start from the staging folder. Everything they write goes to a Windows folder and a
# runtime folder of this test.
export windir=$work/windows/ XDG_RUNTIME_DIR=$work/run
mkdir -p "$windir" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
registry=$windir/registry.ini
for program in W6Security cvqk-practice z5-regsvr z5ctl Z5DataClient; do
  "$root/bin/$program" --help >"$work/help.txt" 2>&1 || fail "$program --help: $(head -3 "$work/help.txt")"
done
"$root/bin/CorvidLauncher" "$root/bin/CorvidLauncher" >"$work/launcher.txt" 2>&1 ||
  fail "CorvidLauncher with a program that exists: $(cat "$work/launcher.txt")"

# Registration from the installed place, and back to an empty registry.
"$root/bin/cvqk-practice" --register-library "$root/lib/libCvQKRunner.so" --suite "$work/suite" >/dev/null ||
  fail "the query suite runner does not register"
"$root/bin/z5-regsvr" "$root/lib/libCvUtilityServer.so" "$root/lib/libW6SecurityLib.so" >/dev/null ||
  fail "the utility server and the security library do not register"
"$root/bin/Z5DataClient" /regserver || fail "Z5DataClient /regserver"
for wanted in "@=$root/lib/libCvQKRunner.so" "@=$root/lib/libCvUtilityServer.so" \
              "@=$root/lib/libW6SecurityLib.so" "Path=$work/suite/" "@=$root/bin/Z5DataClient"; do
  grep -qxF "$wanted" "$registry" || fail "registry.ini has no $wanted"
done
[[ -f $work/suite/cvProQueryKit.INI ]] || fail "the suite was not laid out in the folder named"
# Registering again (an upgrade's postinst) keeps the suite folder that is registered.
"$root/bin/cvqk-practice" --register-library "$root/lib/libCvQKRunner.so" --suite "$work/other" >/dev/null ||
  fail "the query suite runner does not register a second time"
grep -qxF "Path=$work/suite/" "$registry" && [[ ! -e $work/other ]] || fail "registering again moved the suite"
if grep -qF "$build" "$registry"; then fail "registry.ini names the build tree"; fi
"$root/bin/Z5DataClient" /unregserver || fail "Z5DataClient /unregserver"
"$root/bin/z5-regsvr" -u "$root/lib/libW6SecurityLib.so" "$root/lib/libCvUtilityServer.so" \
  "$root/lib/libCvQKRunner.so" >/dev/null || fail "the components do not unregister"
if grep -q '^[[:space:]]*\[' "$registry"; then fail "keys left in registry.ini: $(grep '^\[' "$registry")"; fi
"$root/bin/z5-regsvr" "$work/missing.so" 2>/dev/null && fail "z5-regsvr answers success for a missing library"

# The maintainer scripts dpkg runs.
for script in postinst prerm postrm; do
  file=$build/packaging/debian/$script
  if [[ ! -x $file ]]; then fail "maintainer script $script missing or not executable"; continue; fi
  sh -n "$file" || fail "$script is not valid shell"
  if grep -q '@[A-Z_]*@' "$file"; then fail "$script keeps a placeholder"; fi
done

if ((failures)); then echo "$failures check(s) failed" >&2; exit 1; fi
echo "install check passed: ${#expected[@]} files under $prefix"
