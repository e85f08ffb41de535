#!/usr/bin/env bash
# The Debian packages of the build tree, made with CPack into OUT_DIR for the checks that follow:
# corvidsoft-z5 and, in a build with debug information, its debug symbols (corvidsoft-z5-dbgsym).
#   make_package.sh BUILD_DIR OUT_DIR
set -euo pipefail

build=$1 out=$(realpath -m "$2")
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
ls "$out"/*.deb "$out"/*.ddeb 2>/dev/null
