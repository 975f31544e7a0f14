#!/usr/bin/env bash
# Installs what building, testing, fuzzing and benchmarking lwclk need on Debian,
# and what the tests check with (manual page, units, package, file capabilities,
# the QEMU guests; the guests' kernel is downloaded by its test).
set -euo pipefail
packages=(cmake make g++ g++-multilib libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
  mandoc man-db groff-base systemd dpkg-dev lintian libcap2-bin libcap-dev
  qemu-system-x86 busybox-static tzdata)
missing=()
# GPIO receivers: libgpiod, found through pkg-config.
packages+=(pkg-config libgpiod-dev)
# The DOS build (g++-multilib above: the 32-bit headers that -m16 compiles
# against) and its tests in DOSBox.
packages+=(dosbox)
# lwclkd: sd_notify from libsystemd, found through pkg-config (built without
# it where it is missing). Its host test runs Debian's chronyd, which the test
# downloads and unpacks itself (never installed, so no chrony service is ever
# set up here): only the libraries it links come from here.
packages+=(libsystemd-dev libcap2 libedit2 libgnutls30 libnettle8 libseccomp2)
# The guests' GPIO simulator: the kernel's own gpio-sim module, built from the
# distribution's kernel source against its headers for the guests' kernel.
packages+=(linux-headers-amd64 linux-source gcc binutils xz-utils)
# The shared libraries of Debian's chronyd, chronyc and ntpd, which the guests
# that lwclkd feeds take from this machine; the packages themselves are only
# downloaded and unpacked by their test, never installed.
packages+=(libcap2 libedit2 libgnutls30 libnettle8 libseccomp2 libbsd0 libssl3)
# The reception picture's tests: rsvg-convert (librsvg) draws its SVG to PNG,
# headless Chromium opens it as a browser would, libpng reads what they drew;
# a font for the text.
packages+=(librsvg2-bin chromium libpng-dev fonts-dejavu-core)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
