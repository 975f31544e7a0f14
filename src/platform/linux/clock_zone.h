// The zone of the clock requests in progress, from SetClockZone.
#pragma once

#include "platform/german_time.h"

// Unknown until SetClockZone has been called.
GermanZone RequestedZone();
