// The frozen chain reads the same edge records as lwclkd.
#pragma once

#include "lwclkd/edge_time.h"

namespace legacy {

using ::EdgeTime;
using ::kNsPerMs;
using ::kNsPerSecond;
using ::LineEdge;

} // namespace legacy
