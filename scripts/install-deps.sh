#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: apt-get runs only when something is missing, and `apt-get update` at most once.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build g++ pkg-config git
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev time curl
  # HTTP client, crypto, compression, XML, zip, embedded database
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev libdeflate-dev libgcrypt20-dev
  libpugixml-dev libzip-dev libsqlite3-dev sqlite3
  # reference data service and our own command lines, text formatting
  libcpp-httplib-dev libcli11-dev libfmt-dev
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # stack traces of crash logs: symbol and line tables
  libdw-dev
  # GUI, event loop and IPC of the programs
  qt6-base-dev qt6-base-dev-tools libgl-dev dbus dbus-x11 xvfb xauth
  # whether a display can be opened before the application object is made
  libxcb1-dev
  # the tray tried as a person would: a real XEmbed notification area, clicks and keys
  trayer xdotool
  # shell open, interoperability checks in tests
  xdg-utils unzip zip python3 procps
  # the Debian package: dependencies from the shared libraries (dpkg-shlibdeps), ELF detection
  dpkg-dev file
)

wanted=("${PACKAGES[@]}")

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#wanted[@]} packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Wait for another apt run (a second build on the same machine) instead of failing on its lock.
lock=(-o DPkg::Lock::Timeout=600)
$SUDO apt-get "${lock[@]}" update -qq
$SUDO apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
