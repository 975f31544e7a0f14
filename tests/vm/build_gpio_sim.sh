#!/usr/bin/env bash
# Builds the kernel's own GPIO simulator (gpio-sim, which Debian's kernel
# leaves out) as a module for the test guests' kernel, once:
#   build_gpio_sim.sh KERNEL_DIR OUT_DIR
# KERNEL_DIR is fetch_kernel.sh's (release, version); OUT_DIR/gpio-sim.ko is
# the module. Only that module is built, out of tree, from the sources of
# the distribution's linux-source package against its linux-headers package
# for the same release: gpio-sim.c with the private gpiolib.h it includes,
# and the interrupt simulator (kernel/irq/irq_sim.c) that it needs and that
# the kernel has not built in either.
# Exit status 77: headers or sources are missing or of another version;
# under LWCLK_CI=1 that is a failure (1) instead.
set -euo pipefail
kernel=$1
out=$2
unavailable() {
  echo "gpio-sim: $*" >&2
  [ "${LWCLK_CI:-}" = 1 ] && exit 1
  exit 77
}
[ -s "$kernel/release" ] || unavailable "no kernel in $kernel (fetch_kernel.sh first)"
release=$(cat "$kernel/release")
version=$(cat "$kernel/version")
stamp="$release $version"
if [ -f "$out/gpio-sim.ko" ] && [ "$(cat "$out/built-for" 2>/dev/null)" = "$stamp" ]; then
  echo "gpio-sim: built for $stamp (cached in $out)"
  exit 0
fi

headers=/usr/src/linux-headers-$release
[ -f "$headers/Makefile" ] || unavailable "no $headers (install linux-headers-amd64)"
series=$(sed -E 's/^([0-9]+\.[0-9]+).*/\1/' <<<"$release")
source=/usr/src/linux-source-$series.tar.xz
[ -f "$source" ] || unavailable "no $source (install linux-source)"
command -v gcc >/dev/null || unavailable "no gcc"
command -v objcopy >/dev/null || unavailable "no objcopy (binutils)"
# The private header and the driver must be those of the guest's kernel.
headersVersion=$(dpkg-query -W -f='${Version}' "linux-headers-$release" 2>/dev/null || true)
sourceVersion=$(dpkg-query -W -f='${Version}' "linux-source-$series" 2>/dev/null || true)
[ "$headersVersion" = "$version" ] ||
  unavailable "linux-headers-$release is $headersVersion, the guest's kernel $version"
[ "$sourceVersion" = "$version" ] ||
  unavailable "linux-source-$series is $sourceVersion, the guest's kernel $version"

work=$(mktemp -d "${TMPDIR:-/tmp}/lwclk-gpio-sim.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=linux-source-$series
tar -xJf "$source" -C "$work" "$tree/drivers/gpio/gpio-sim.c" "$tree/drivers/gpio/gpiolib.h" \
  "$tree/kernel/irq/irq_sim.c"
mkdir "$work/module"
cp "$work/$tree/drivers/gpio/gpio-sim.c" "$work/module/gpio-sim-main.c"
cp "$work/$tree/drivers/gpio/gpiolib.h" "$work/$tree/kernel/irq/irq_sim.c" "$work/module/"
# irq_to_desc() is not exported to modules; generic_handle_irq() makes the
# same call of the handler that irq_sim installed (handle_simple_irq).
sed -i 's/handle_simple_irq(irq_to_desc(irqnum));/generic_handle_irq(irqnum);/' \
  "$work/module/irq_sim.c"
grep -q 'generic_handle_irq(irqnum);' "$work/module/irq_sim.c" ||
  { echo "gpio-sim: irq_sim.c is not as expected" >&2; exit 1; }
printf 'obj-m := gpio-sim.o\ngpio-sim-y := gpio-sim-main.o irq_sim.o\n' >"$work/module/Kbuild"
make -s -C "$headers" M="$work/module" -j2 modules >&2
# The debugging sections are most of its size and of no use in the guest.
objcopy --strip-debug "$work/module/gpio-sim.ko"
magic=$(tr '\0' '\n' <"$work/module/gpio-sim.ko" | sed -n 's/^vermagic=//p')
[[ $magic == "$release "* ]] || { echo "gpio-sim: built for '$magic', not $release" >&2; exit 1; }
mkdir -p "$out"
cp "$work/module/gpio-sim.ko" "$out/gpio-sim.ko.part"
mv "$out/gpio-sim.ko.part" "$out/gpio-sim.ko"
echo "$stamp" >"$out/built-for"
echo "gpio-sim: built for $stamp into $out"
