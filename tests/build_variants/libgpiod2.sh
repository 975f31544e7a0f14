#!/usr/bin/env bash
# Builds lwclk.exe and the guests' GPIO edge tool against libgpiod 2 as
# Debian 13 (trixie) ships it, on a machine whose own libgpiod is 1.6:
# trixie's libgpiod-dev and libgpiod3 are downloaded with apt-get from the
# mirror this machine's apt uses, through an apt state of their own (sources
# list, package lists, cache and status under DIR: the machine's apt is not
# touched), and unpacked with dpkg-deb, never installed.
#   libgpiod2.sh SOURCE_DIR DIR
#   DIR/root/    the packages' files; their pkg-config file points here
#   DIR/build/   the project configured against them: lwclk.exe, vm_gpio_edges
# Exit status 77: the packages could not be fetched (no network, no apt);
# under LWCLK_CI=1 that is a failure (1) instead.
set -euo pipefail
source=$1
dir=$2
unavailable() {
  echo "libgpiod 2: $*" >&2
  [ "${LWCLK_CI:-}" = 1 ] && exit 1
  exit 77
}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
root=$dir/root
pc=$(find "$root" -name libgpiod.pc 2>/dev/null | head -n1 || true)
if [ -z "$pc" ]; then
  command -v apt-get >/dev/null || unavailable "no apt-get"
  command -v dpkg-deb >/dev/null || unavailable "no dpkg-deb"
  # The mirror of the machine's own Debian sources.
  mirror=$(sed -n 's|^URIs: *\([^ ]*/debian\)/*$|\1|p' /etc/apt/sources.list.d/*.sources \
    2>/dev/null | head -n1 || true)
  if [ -z "$mirror" ]; then
    mirror=$(sed -n 's|^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*/debian\)/* .*|\2|p' \
      /etc/apt/sources.list 2>/dev/null | head -n1 || true)
  fi
  mirror=${mirror:-http://deb.debian.org/debian}
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -f "$keyring" ] || unavailable "no $keyring (debian-archive-keyring)"
  state=$dir/apt
  rm -rf "$state" "$root"
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
  echo "deb [signed-by=$keyring] $mirror trixie main" >"$state/sources.list"
  : >"$state/status"
  apt=(-o Dir::Etc::sourcelist="$state/sources.list" -o Dir::Etc::sourceparts=-
    -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache"
    -o Dir::State::status="$state/status" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  apt-get -q "${apt[@]}" update >"$state/update.log" 2>&1 ||
    { cat "$state/update.log" >&2; unavailable "apt-get update of trixie from $mirror failed"; }
  (cd "$state/debs" && apt-get -q "${apt[@]}" download libgpiod-dev libgpiod3 >&2) ||
    unavailable "libgpiod-dev and libgpiod3 of trixie cannot be downloaded from $mirror"
  mkdir -p "$root"
  for deb in "$state"/debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
    echo "libgpiod 2: $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version) from $mirror"
  done
  rm -rf "$state/lists" "$state/cache"
  pc=$(find "$root" -name libgpiod.pc | head -n1)
  [ -n "$pc" ] || { echo "libgpiod 2: no libgpiod.pc in the packages" >&2; exit 1; }
  sed -i "s|^prefix=.*|prefix=$root/usr|" "$pc"
fi
version=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --modversion libgpiod)
case $version in
2.*) echo "libgpiod 2: $version in $root" ;;
*) echo "libgpiod 2: $pc is version $version" >&2; exit 1 ;;
esac

# CMAKE_PREFIX_PATH puts the unpacked pkg-config file before the machine's.
build=$dir/build
cmake -S "$source" -B "$build" -DCMAKE_PREFIX_PATH="$root/usr" -DLWCLK_BENCH=OFF -DLWCLK_DOS=OFF \
  >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
grep -q "GPIO lines: libgpiod $version, gpio_line_v2.cpp" "$dir/build.log" ||
  { echo "the build did not choose gpio_line_v2.cpp:"; grep "GPIO lines" "$dir/build.log"; exit 1; }
cmake --build "$build" -j 2 --target lwclk vm_gpio_edges >>"$dir/build.log" 2>&1 ||
  { tail -40 "$dir/build.log"; exit 1; }
# Both run with trixie's library, which needs nothing newer than this C library.
status=0
for program in "$build/lwclk.exe" "$build/tests/vm/vm_gpio_edges"; do
  linked=$(ldd "$program" | grep libgpiod || true)
  case $linked in
  *"libgpiod.so.3 => $root/"*) echo "$(basename "$program"): $linked" ;;
  *) echo "$(basename "$program") is not linked against $root's libgpiod.so.3: $linked"; status=1 ;;
  esac
done
# (No chip of that name: it names the library, then fails.)
library=$("$build/tests/vm/vm_gpio_edges" no-such-chip 0 as-is 0 0 | head -n1 || true)
[ "$library" = "library libgpiod $version" ] ||
  { echo "vm_gpio_edges runs with '$library', not libgpiod $version"; status=1; }
"$build/lwclk.exe" ? >/dev/null || { echo "lwclk.exe (libgpiod $version) does not run"; status=1; }
exit $status
