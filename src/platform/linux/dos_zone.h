// The zone of the DOS clock, captured once, before the program replaces TZ.
#pragma once

#include "platform/linux/pc_clock_convert.h"

// The first call takes the TZ of the environment as it stands then.
const DosZone &SavedDosZone();
