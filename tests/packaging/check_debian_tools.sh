#!/usr/bin/env bash
# The package as Debian's own tools judge it: hardening-check passes on every ELF file it ships,
# the shipped programs and libraries are stripped and their debug files are in the debug package
# under their build ids, and lintian reports no error and no warning (the tags the package keeps
# are overridden, each with its reason, in packaging/debian/lintian-overrides).
#   check_debian_tools.sh PACKAGE_DIR
set -euo pipefail

dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# corvidsoft-z5 and the desktop program's corvidsoft-z5-desktop, each with its debug package.
debs=("$dir"/corvidsoft-z5_*.deb "$dir"/corvidsoft-z5-desktop_*.deb)
debug=("$dir"/corvidsoft-z5-dbgsym_*.ddeb "$dir"/corvidsoft-z5-desktop-dbgsym_*.ddeb)
[[ -f ${debs[0]} ]] || { echo "FAIL: no package in $dir" >&2; exit 1; }
[[ -f ${debs[1]} ]] || fail "no desktop package (corvidsoft-z5-desktop) in $dir"
for ddeb in "${debug[@]}"; do [[ -f $ddeb ]] || fail "no debug package $(basename "$ddeb") in $dir"; done

for deb in "${debs[@]}"; do [[ ! -f $deb ]] || dpkg-deb -x "$deb" "$work/root"; done
for ddeb in "${debug[@]}"; do [[ ! -f $ddeb ]] || dpkg-deb -x "$ddeb" "$work/debug"; done
mapfile -t elves < <(find "$work/root" -type f -exec file {} + | grep -E ': +ELF ' | cut -d: -f1 | sort)
((${#elves[@]} > 0)) || fail "no ELF file in the package"
for elf in "${elves[@]}"; do
  name=${elf#"$work/root"}
  # Every check but one: Debian 12's C start files lack the control-flow property note, so the
  # linker drops it from every program and library; the code's own branch targets (endbr64, what
  # -fcf-protection puts at each function's entry) show the protection instead.
  # CorvidLauncher's only calls of memcpy and the like are inside libstdc++'s string code, whose
  # sizes the compiler cannot know: there is nothing to fortify, and hardening-check counts that as
  # "only unprotected functions".
  skip=(--nocfprotection)
  [[ $name == */bin/CorvidLauncher ]] && skip+=(--nofortify)
  if ! hardening-check "${skip[@]}" "$elf" >"$work/hardening.txt" 2>&1; then
    fail "hardening-check $name:"; sed 's/^/  /' "$work/hardening.txt" >&2
  fi
  if (($(objdump -d --no-show-raw-insn "$elf" | grep -c endbr64) == 0)); then
    fail "$name: no control-flow protection"
  fi
  if readelf -S "$elf" | grep -qE '\.(symtab|debug_info)'; then fail "$name is not stripped"; fi
  id=$(readelf -n "$elf" | sed -n 's/.*Build ID: *//p')
  if [[ -z $id ]]; then
    fail "$name has no build id"
  elif [[ ! -f $work/debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug ]]; then
    fail "the debug package lacks $name's debug file (build id $id)"
  fi
done

# Lintian as a Debian developer runs it: every tag it shows by default, overrides honoured.
if ! lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}" "${debug[@]}" >"$work/lintian.txt" 2>&1; then
  fail "lintian:"; sed 's/^/  /' "$work/lintian.txt" >&2
fi

if ((failures)); then echo "$failures check(s) failed" >&2; exit 1; fi
echo "hardening-check passed on ${#elves[@]} ELF files; lintian clean:"
sed 's/^/  /' "$work/lintian.txt"
