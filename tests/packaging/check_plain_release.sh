#!/usr/bin/env bash
# The build a distribution or a person makes with their own flags: a plain
# `cmake -DCMAKE_BUILD_TYPE=Release` configure with no preset, the programs built. Warnings are not
# errors there (only the presets make them so); the hardening flags are still given.
#   check_plain_release.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

source=$1 build=$2
mkdir -p "$build"
log=$build/plain-release.log
{
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON &&
    cmake --build "$build" -j "$(nproc)" --target z5_programs
} >"$log" 2>&1 || { echo "FAIL: the plain Release build failed (log: $log):" >&2; tail -40 "$log" >&2; exit 1; }

commands=$build/compile_commands.json
if grep -q -- '-Werror"\|-Werror ' "$commands"; then
  echo "FAIL: a plain Release build makes warnings errors" >&2; exit 1
fi
for flag in -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fcf-protection -fstack-clash-protection; do
  grep -q -- "$flag" "$commands" || { echo "FAIL: a plain Release build lacks $flag" >&2; exit 1; }
done
echo "plain Release build passed; warnings (not errors): $(grep -c 'warning:' "$log" || true)"
