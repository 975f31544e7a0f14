#!/bin/busybox sh
# The first process of every test guest: mounts what a small Linux needs,
# loads the scenario's kernel modules, runs its script and powers off. The
# console (ttyS0) gets the progress; the report goes to ttyS1.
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
# A shell of its own, so that whatever the script does to its shell (exit,
# set -e) still lets the report end.
sh -c '. /vm/lib.sh; . /vm/scenario.sh'
report scenario_status $?
report end_uptime "$(uptime_s)"
report done 1
sync
poweroff -f
