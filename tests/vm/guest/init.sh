#!/bin/busybox sh
# The first process of every test guest: mounts what a small Linux needs,
# loads the scenario's kernel modules, runs its script and powers off. The
# console (ttyS0) gets the progress; the report goes to ttyS1. A guest with
# systemd (/vm/systemd) hands over to it as the first process instead, and
# runs the script as its service vm-scenario.service.
/bin/busybox mkdir -p /proc /sys /dev /tmp /run /etc /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
exec </dev/console >/dev/console 2>&1
export PATH=/vm/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp
cd /tmp
# Raw: the report's bytes reach the host as they are written.
stty -F /dev/ttyS1 raw -echo
. /vm/lib.sh
report boot_uptime "$(uptime_s)"
if [ -f /vm/modules.list ]; then
  while read -r file parameters; do
    # shellcheck disable=SC2086
    insmod "/vm/modules/$file" $parameters || report module_failed "$file"
  done </vm/modules.list
fi
if [ -e /vm/systemd ]; then
  exec /usr/lib/systemd/systemd --unit=vm.target --log-target=console
fi
exec /vm/run_scenario.sh
