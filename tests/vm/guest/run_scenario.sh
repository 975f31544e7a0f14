#!/bin/busybox sh
# Runs the scenario's script, reports how it ended and powers the guest off
# (through the kernel: there may be no init that would do it).
. /vm/lib.sh
# A shell of its own, so that whatever the script does to its shell (exit,
# set -e) still lets the report end.
sh -c '. /vm/lib.sh; . /vm/scenario.sh'
report scenario_status $?
report end_uptime "$(uptime_s)"
report done 1
sync
poweroff -f
