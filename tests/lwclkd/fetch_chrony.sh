#!/usr/bin/env bash
# Fetches Debian's chrony for the host test of lwclkd into DIR, once: the
# package is downloaded with apt-get and unpacked with dpkg-deb, never
# installed, so that no chrony service is ever set up on the machine. Its
# libraries come from scripts/install-deps.sh.
#   DIR/root/usr/sbin/chronyd, DIR/root/usr/bin/chronyc
#   DIR/version      the package's version, e.g. 4.3-2+deb12u3
# Exit status 77: chrony could not be fetched (no network, no apt); under
# LWCLK_CI=1 that is a failure (1) instead.
set -euo pipefail
dir=$1
unavailable() {
  echo "chrony: $*" >&2
  [ "${LWCLK_CI:-}" = 1 ] && exit 1
  exit 77
}
if [ -x "$dir/root/usr/sbin/chronyd" ] && [ -x "$dir/root/usr/bin/chronyc" ] && [ -s "$dir/version" ]; then
  echo "chrony: $(cat "$dir/version") (cached in $dir)"
  exit 0
fi
command -v apt-get >/dev/null || unavailable "no apt-get"
command -v dpkg-deb >/dev/null || unavailable "no dpkg-deb"
download=$(mktemp -d "${TMPDIR:-/tmp}/lwclkd-chrony.XXXXXX")
trap 'rm -rf "$download"' EXIT
# apt's sandbox user must be able to write the download directory.
chmod 0777 "$download"
(cd "$download" && apt-get download -q chrony >&2) ||
  unavailable "the chrony package cannot be downloaded (apt-get update?)"
deb=$(ls "$download"/chrony_*.deb)
rm -rf "$dir.part"
mkdir -p "$dir.part/root"
dpkg-deb -x "$deb" "$dir.part/root"
[ -x "$dir.part/root/usr/sbin/chronyd" ] || { echo "chrony: no usr/sbin/chronyd in $deb" >&2; exit 1; }
dpkg-deb -f "$deb" Version >"$dir.part/version"
rm -rf "$dir"
mv "$dir.part" "$dir"
echo "chrony: $(cat "$dir/version") unpacked into $dir"
