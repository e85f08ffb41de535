#!/usr/bin/env bash
# piuparts in a clean Debian 12 system made with mmdebstrap: the package installs, removes and
# purges without leaving or taking anything, and upgrades from the previous release
# (packaging/previous-release: its version and the commit that builds it, built here once and kept
# in the cache folder). Skipped, saying so, where no Debian mirror can be reached.
#   check_piuparts.sh PACKAGE_DIR SOURCE_DIR CACHE_DIR
set -euo pipefail

dir=$1 source=$2 cache=$3
. "$(dirname "$0")/debian_chroot.sh"
skip_without_debian "$cache"
debs=("$dir"/corvidsoft-z5_*.deb)
[[ -f ${debs[0]} ]] || { echo "FAIL: no package in $dir" >&2; exit 1; }

# The previous release's package, from its own tree, as a plain release build of its programs.
read -r version commit < <(grep -v '^#' "$source/packaging/previous-release")
previous=$cache/previous-$version
upgrade=()
if [[ -f $previous/repo/Packages ]]; then
  upgrade=(--extra-repo="deb [trusted=yes] file://$previous/repo ./" --bindmount="$previous/repo")
elif git -C "$source" cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "building the previous release $version ($commit; log: $previous/build.log)"
  rm -rf "$previous"
  mkdir -p "$previous/src" "$previous/repo"
  git -C "$source" archive "$commit" | tar -x -C "$previous/src"
  {
    cmake -S "$previous/src" -B "$previous/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=OFF -DZ5_WERROR=OFF &&
      cmake --build "$previous/build" -j "$(nproc)" &&
      (cd "$previous/build" && cpack -G DEB -B "$previous/package")
  } >"$previous/build.log" 2>&1 || { tail -30 "$previous/build.log" >&2; exit 1; }
  cp "$previous"/package/corvidsoft-z5_"$version"_*.deb "$previous/repo/"
  (cd "$previous/repo" && dpkg-scanpackages --multiversion . /dev/null >Packages 2>/dev/null)
  rm -rf "$previous/src" "$previous/build" "$previous/package"
  upgrade=(--extra-repo="deb [trusted=yes] file://$previous/repo ./" --bindmount="$previous/repo")
else
  echo "NOTE: the upgrade from $version is not tested: commit $commit is not in this clone" \
       "(a shallow clone: git fetch --unshallow)"
fi

log=$cache/piuparts.log
# install-purge, and with the previous release in the extra repository install-upgrade-purge.
if ! "${AS_ROOT[@]}" piuparts --basetgz="$BASE_TARBALL" --distribution=bookworm --mirror="$MIRROR main" \
       "${upgrade[@]}" --log-file="$log" "${debs[0]}" >/dev/null 2>&1; then
  echo "FAIL: piuparts (log: $log):" >&2
  grep -E '^[0-9:m]* (ERROR|FAIL)|^  ' "$log" | tail -40 >&2
  exit 1
fi
grep -E 'PASS|INFO: (Installation|Upgrade|Purg|Testing)' "$log" | sed 's/^[0-9:m]* //' | tail -12
((${#upgrade[@]})) && grep -q 'upgrade' "$log" || true
echo "piuparts passed (log: $log)"
