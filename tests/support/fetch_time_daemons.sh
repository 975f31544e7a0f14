#!/usr/bin/env bash
# Fetches Debian's time daemons for the tests into DIR, once: chrony and
# ntpsec are downloaded with apt-get and unpacked with dpkg-deb, never
# installed (their packages start services that discipline the clock). The
# host test of lwclkd runs this chronyd with -x; the test guests take both.
#   DIR/root/usr/sbin/chronyd, DIR/root/usr/bin/chronyc, DIR/root/usr/sbin/ntpd
#   DIR/versions   "PACKAGE VERSION" for each
# The binaries run with the shared libraries of this machine
# (scripts/install-deps.sh installs them).
# Exit status 77: a package could not be fetched (no network, no apt); under
# LWCLK_CI=1 that is a failure (1) instead.
set -euo pipefail
dir=$1
packages=(chrony ntpsec)
unavailable() {
  echo "time daemons: $*" >&2
  [ "${LWCLK_CI:-}" = 1 ] && exit 1
  exit 77
}
if [ -s "$dir/versions" ] && [ -x "$dir/root/usr/sbin/chronyd" ] && [ -x "$dir/root/usr/sbin/ntpd" ]; then
  echo "time daemons: $(tr '\n' ' ' <"$dir/versions")(cached in $dir)"
  exit 0
fi
command -v apt-get >/dev/null || unavailable "no apt-get"
command -v dpkg-deb >/dev/null || unavailable "no dpkg-deb"

download=$(mktemp -d "${TMPDIR:-/tmp}/lwclk-timed.XXXXXX")
trap 'rm -rf "$download"' EXIT
# apt's sandbox user must be able to write the download directory.
chmod 0777 "$download"
(cd "$download" && apt-get download -q "${packages[@]}" >&2) ||
  unavailable "${packages[*]} cannot be downloaded (apt-get update?)"
rm -rf "$dir.part"
mkdir -p "$dir.part/root"
for package in "${packages[@]}"; do
  deb=$(ls "$download/${package}"_*.deb)
  dpkg-deb -x "$deb" "$dir.part/root"
  echo "$package $(dpkg-deb -f "$deb" Version)" >>"$dir.part/versions"
done
for binary in usr/sbin/chronyd usr/bin/chronyc usr/sbin/ntpd; do
  [ -x "$dir.part/root/$binary" ] || { echo "time daemons: no $binary in the packages" >&2; exit 1; }
done
rm -rf "$dir"
mv "$dir.part" "$dir"
echo "time daemons: $(tr '\n' ' ' <"$dir/versions")unpacked into $dir"
