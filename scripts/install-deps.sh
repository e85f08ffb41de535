#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#   install-deps.sh        everything: to build, run, test, fuzz and check the package
#   install-deps.sh run    only what `./z5 run` needs: to build the programs and run them
# Idempotent: apt-get runs only when something is missing, and `apt-get update` at most once.
set -euo pipefail

# To build and run the programs.
RUN_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build g++ pkg-config git
  # HTTP client, crypto, compression, XML, zip, embedded database
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev libdeflate-dev libgcrypt20-dev
  libpugixml-dev libzip-dev libsqlite3-dev sqlite3
  # the system's proxy settings (environment, desktop, PAC file); GSS-API for a proxy's Kerberos
  libproxy-dev libkrb5-dev
  # reference data service and our own command lines, text formatting
  libcpp-httplib-dev libcli11-dev libfmt-dev
  # stack traces of crash logs: symbol and line tables
  libdw-dev
  # GUI, event loop and IPC of the programs
  qt6-base-dev qt6-base-dev-tools libgl-dev dbus dbus-x11
  # whether a display can be opened before the application object is made
  libxcb1-dev
  # shell open
  xdg-utils procps
  # the Debian package: dependencies from the shared libraries (dpkg-shlibdeps), hardening flags
  dpkg-dev
)
# To test, fuzz and benchmark, and to judge the package as Debian does.
TEST_PACKAGES=(
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev time curl
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # windows under a virtual display, interoperability checks in tests
  xvfb xauth unzip zip python3
  # the tray tried as a person would: a real XEmbed notification area, clicks and keys
  trayer xdotool
  # the desktops Debian ships: tint2 (XEmbed), xfce4-panel with its settings daemon (StatusNotifierItem),
  # a notification server (dunst), a Wayland compositor (weston, headless) with Qt's Wayland plugin,
  # gdbus to ask the test bus, and desktop-file-validate for the applications-menu entry
  tint2 xfce4-panel xfconf dunst weston qt6-wayland libglib2.0-bin desktop-file-utils
  # a real proxy for the proxy tests; squid with its NTLM, Digest and Kerberos helpers and a real
  # MIT Kerberos KDC for proxies that authenticate; libproxy's PAC runner for a PAC file
  tinyproxy squid krb5-kdc krb5-admin-server krb5-user libproxy1-plugin-webkit
  # clocks that a test sets back and forward under a running program (LD_PRELOAD), and the time
  # zone rules of the summer time changes
  faketime libfaketime tzdata
  # the package: ELF detection, hardening-check (devscripts), lintian, and piuparts in a clean
  # chroot that mmdebstrap makes
  file devscripts lintian piuparts mmdebstrap
)

case "${1:-all}" in
  run) wanted=("${RUN_PACKAGES[@]}") ;;
  all) wanted=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "install-deps: unknown set ${1} (run or all)" >&2; exit 2 ;;
esac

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
