#!/usr/bin/env bash
# Fetches Debian's kernel for the test guests into DIR, once: the package is
# downloaded with apt-get and unpacked with dpkg-deb, never installed.
#   DIR/release      the kernel release, e.g. 6.1.0-59-amd64
#   DIR/root/        the package's files (boot/vmlinuz-*, lib/modules/*)
# The release is that of the installed linux-headers-amd64 where there is
# one, so that modules built against those headers load into the guest;
# else linux-image-amd64's.
# Exit status 77: the kernel could not be fetched (no network, no apt);
# under LWCLK_CI=1 that is a failure (1) instead.
set -euo pipefail
dir=$1
unavailable() {
  echo "vm kernel: $*" >&2
  [ "${LWCLK_CI:-}" = 1 ] && exit 1
  exit 77
}
if [ -s "$dir/release" ] && [ -f "$dir/root/boot/vmlinuz-$(cat "$dir/release")" ]; then
  echo "vm kernel: $(cat "$dir/release") (cached in $dir)"
  exit 0
fi
command -v apt-get >/dev/null || unavailable "no apt-get"
command -v dpkg-deb >/dev/null || unavailable "no dpkg-deb"

# The release of the installed headers first, then linux-image-amd64's.
candidates=()
headers=$(dpkg-query -W -f='${Status} ${Depends}' linux-headers-amd64 2>/dev/null || true)
if [[ $headers == "install ok installed "* ]]; then
  candidates+=("$(grep -o 'linux-headers-[0-9][^ ,]*-amd64' <<<"$headers" | head -n1 | sed 's/headers/image/')")
fi
candidates+=("$(apt-cache depends linux-image-amd64 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n1)")

download=$(mktemp -d "${TMPDIR:-/tmp}/lwclk-kernel.XXXXXX")
trap 'rm -rf "$download"' EXIT
# apt's sandbox user must be able to write the download directory.
chmod 0777 "$download"
package=""
for candidate in "${candidates[@]}"; do
  [ -n "$candidate" ] || continue
  if (cd "$download" && apt-get download -q "$candidate" >&2); then
    package=$candidate
    break
  fi
  echo "vm kernel: $candidate cannot be downloaded" >&2
done
[ -n "$package" ] || unavailable "no linux-image package could be downloaded (apt-get update?)"
if [ "$package" != "${candidates[0]}" ]; then
  echo "vm kernel: $package does not match the installed linux-headers-amd64" >&2
fi
deb=$(ls "$download"/*.deb)
rm -rf "$dir.part"
mkdir -p "$dir.part/root"
dpkg-deb -x "$deb" "$dir.part/root"
release=${package#linux-image-}
[ -f "$dir.part/root/boot/vmlinuz-$release" ] || { echo "vm kernel: no vmlinuz-$release in $deb" >&2; exit 1; }
echo "$release" >"$dir.part/release"
dpkg-deb -f "$deb" Version >"$dir.part/version"
rm -rf "$dir"
mv "$dir.part" "$dir"
echo "vm kernel: $release ($(cat "$dir/version")) unpacked into $dir"
