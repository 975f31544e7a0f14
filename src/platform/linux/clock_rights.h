// Whether this process may set the system clock and the RTC at all.
#pragma once

// CAP_SYS_TIME in the effective set: what the kernel asks of both.
bool MaySetClocks();
