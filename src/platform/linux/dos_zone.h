// The zone of the DOS clock: the user's, captured once, before the program
// replaces TZ.
#pragma once

#include "platform/linux/pc_clock_convert.h"

// The first call loads the zone that TZ of the environment names as it
// stands then (else /etc/localtime); later calls give that table.
const DosZone &SavedDosZone();
